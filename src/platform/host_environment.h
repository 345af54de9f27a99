// The services of the host system that the installer's stages ask for: where the home and
// temporary folders are, fresh UUIDs, the system's version and the system tools. Every stage takes
// a HostEnvironment explicitly, so a test can replace any of them without touching global state.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace varnello::platform {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct HostEnvironment {
  // The current user's home folder.
  std::function<std::filesystem::path()> homeDirectory;
  // The user's temporary folder.
  std::function<std::filesystem::path()> temporaryDirectory;
  // A fresh random UUID in its 36-character text form.
  std::function<std::string()> makeUUID;
  // The running system's version.
  std::function<SystemVersion()> systemVersion;
  // The package utility and the code-signing utility.
  std::filesystem::path packageUtility;
  std::filesystem::path codeSigningUtility;

  // The real services, with the tool paths the installer was built with.
  static HostEnvironment system();
};

// The real services, also usable one by one.
std::filesystem::path userHomeDirectory();
std::filesystem::path userTemporaryDirectory();
std::string randomUUIDString();
SystemVersion operatingSystemVersion();

}  // namespace varnello::platform
