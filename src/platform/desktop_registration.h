// Makes an app bundle known to the user's desktop, as freedesktop.org desktops find applications:
// a desktop entry named after the bundle identifier in the applications folder of the user's data
// home, and the bundle's icon under the same name in the user's hicolor icon theme.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/info_dictionary.h"

namespace varnello::platform {

// The user's data home: `anchor`, opened as it is, and `below` (relative, possibly empty), walked
// from it one folder at a time without following a symbolic link.
struct DataHome {
  std::filesystem::path anchor;
  std::filesystem::path below;
};

// `xdgDataHome` when it is an absolute path, otherwise `home`/.local/share. Anchored at `home`
// when it lies inside it, otherwise at "/". Pure.
DataHome dataHomeFor(const std::filesystem::path& home, const char* xdgDataHome);

// The current user's: the home folder from the account database and $XDG_DATA_HOME. Throws a
// POSIX-domain error when the account database has no home for the user. Blocks; any thread.
DataHome userDataHome();

// What a desktop entry says about an app.
struct DesktopApp {
  std::string identifier;            // the entry's and the icon's name
  std::string name;                  // the name the menu shows
  std::filesystem::path bundle;      // absolute; the entry's mark names it
  std::filesystem::path executable;  // absolute
  bool hasIcon = false;              // whether an icon of that name was installed
};

// The desktop entry for `app`, with `Exec` quoted and every value escaped as desktop entries
// require, and the mark of an entry the registration wrote: the key X-Varnello-Bundle naming the
// bundle. Throws the POSIX error EINVAL when the name or a path cannot be written in one (not
// UTF-8, or a control character in it). Pure.
std::string desktopEntryText(const DesktopApp& app);

// Registers the bundle at `bundle` (an absolute path) whose Info.plist strings are `info`
// (CFBundleIdentifier, CFBundleExecutable, CFBundleName, CFBundleIconFile) under
// `signedIdentifier`, the identifier its code signature names, which the caller has checked:
// writes applications/<identifier>.desktop in `home` and, when the bundle has a square PNG icon of
// a size the hicolor theme lists, icons/hicolor/<size>x<size>/apps/<identifier>.png. Both carry a
// mark of their own (see desktopEntryText; the icon, a PNG text chunk), and only a file with that
// mark is replaced, atomically; an entry without it (the user's own, a link, anything else) stays
// as it is and nothing is registered (EEXIST), an icon without it only leaves the entry without
// one. A file that already says the same is left alone, so a bundle that moved is registered anew
// at its new place. Missing folders are created (those of the data home itself 0700, the ones
// inside it 0755); nothing is written through a symbolic link or outside those two folders, and
// the bundle's icon is read as a file anybody may have put there (readUntrustedFile). Throws a
// POSIX-domain error: EINVAL when the identifier is not a reverse-DNS name, Info.plist names
// another identifier, or the executable's name is not a plain file name; EEXIST as above; the
// error of an entry that cannot be written. What was written before stays. Blocks; any thread.
void registerWithDesktop(const std::filesystem::path& bundle,
                         const InfoStrings& info,
                         std::string_view signedIdentifier,
                         const DataHome& home);

}  // namespace varnello::platform
