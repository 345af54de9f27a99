// Makes an app bundle known to the user's desktop, as freedesktop.org desktops find applications:
// a desktop entry named after the bundle identifier in the applications folder of the user's data
// home, and the bundle's icon under the same name in the user's hicolor icon theme.
#pragma once

#include <filesystem>
#include <string>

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
  std::filesystem::path executable;  // absolute
  bool hasIcon = false;              // whether an icon of that name was installed
};

// The desktop entry for `app`, with `Exec` quoted and every value escaped as desktop entries
// require. Throws the POSIX error EINVAL when the name or the executable's path cannot be written
// in one (not UTF-8, or a control character in it). Pure.
std::string desktopEntryText(const DesktopApp& app);

// Registers the bundle at `bundle` (an absolute path) whose Info.plist strings are `info`
// (CFBundleIdentifier, CFBundleExecutable, CFBundleName, CFBundleIconFile): writes
// applications/<identifier>.desktop in `home` and, when the bundle has a square PNG icon of a size
// the hicolor theme lists, icons/hicolor/<size>x<size>/apps/<identifier>.png. Each file replaces
// an earlier one atomically and is left alone when it already says the same, so a bundle that
// moved is registered anew at its new place. Missing folders are created (those of the data home
// itself 0700, the ones inside it 0755); nothing is written through a symbolic link or outside
// those two folders. An icon that cannot be installed only leaves the entry without one. Throws a
// POSIX-domain error when the identifier is not a reverse-DNS name, the executable's name is not
// a plain file name, or the entry cannot be written; what was written before stays. Blocks; any
// thread.
void registerWithDesktop(const std::filesystem::path& bundle,
                         const InfoStrings& info,
                         const DataHome& home);

}  // namespace varnello::platform
