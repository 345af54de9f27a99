// This user's running applications, found by the bundle they were started from.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace varnello::platform {

// One application process of this user.
struct RunningApplication {
  pid_t processIdentifier = -1;
  // The app bundle the process was started from; absent when that is not known.
  std::optional<std::filesystem::path> bundleURL;
};

// This user's processes whose executable lies directly in a "<name>.app/Contents/MacOS/" folder
// whose Info.plist carries `bundleIdentifier`, each with that bundle (symbolic links resolved), in
// ascending process order. An interpreted executable counts as well: the script that the kernel
// handed to the interpreter named in its first line. A process that ends or cannot be read while
// it is looked at is not listed. Never throws; blocks (reads /proc and property lists); any
// thread.
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) noexcept;

// The app bundle that an executable at `executable` belongs to: the "<name>.app" folder when the
// file lies directly in its Contents/MacOS folder, nothing otherwise. Purely lexical.
std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& executable);

}  // namespace varnello::platform
