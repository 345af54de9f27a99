// The services of the host system that the installer's stages ask for: where the home and
// temporary folders are, fresh UUIDs, the system's version, the system tools and the accounts
// that the user trusts. Every stage takes
// a HostEnvironment explicitly, so a test can replace any of them without touching global state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/bundle.h"
#include "platform/trusted_accounts.h"

namespace varnello::platform {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct HostEnvironment {
  // The current user's home folder. Throws when it cannot be found.
  std::function<std::filesystem::path()> homeDirectory;
  // The user's temporary folder.
  std::function<std::filesystem::path()> temporaryDirectory;
  // A fresh random UUID in its 36-character text form.
  std::function<std::string()> makeUUID;
  // The running system's version. The real one never throws; a caller copes with one that does.
  std::function<SystemVersion()> systemVersion;
  // The package utility and the code-signing utility.
  std::filesystem::path packageUtility;
  std::filesystem::path codeSigningUtility;
  // The accounts besides which nobody may be able to change an installed app that is reused, or
  // the folder an app is installed into.
  TrustedAccounts accounts;
  // The helper that the download runs to learn the desktop's proxy; empty: the environment's
  // variables alone name it.
  std::filesystem::path proxyHelper;

  // The real services, with the tool paths the installer was built with, those named inside a
  // bundle found in `bundle` (by default the running executable's own).
  static HostEnvironment system(const std::filesystem::path& bundle = Bundle::main().bundlePath());
};

// A tool path as the build names it: an absolute `configured` path as it is; a relative one
// inside `bundle`, where a build for a system without that tool carries its own.
std::filesystem::path toolPath(std::string_view configured, const std::filesystem::path& bundle);

// The real services, also usable one by one.
std::filesystem::path userHomeDirectory();
// The home folder that the account database records for `uid`, looked up with a buffer of
// `bufferBytes` at first (0: the size the system suggests), grown for as long as the entry does
// not fit. Throws a POSIX-domain error when the lookup fails, there is no entry for `uid`
// (ENOENT) or its home is not an absolute path (EINVAL).
std::filesystem::path accountHomeDirectory(uid_t uid, std::size_t bufferBytes = 0);
std::filesystem::path userTemporaryDirectory();
std::string randomUUIDString();
// From the file system of the user's Applications folder (system_version.h). Never throws.
SystemVersion operatingSystemVersion() noexcept;

}  // namespace varnello::platform
