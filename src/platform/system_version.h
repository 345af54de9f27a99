// The system version that this platform layer reports. There is no release number to read here,
// so the version says whether the kernel offers what the installer relies on: 14, the minimum
// major version the target app supports, when it does, and 13 when it does not.
#pragma once

#include <filesystem>

#include "platform/host_environment.h"

namespace varnello::platform {

// Probes, inside a hidden private folder made for the purpose and removed again, the file system
// of `applications` (or of its parent while it does not exist yet): both atomic renames
// (exchange, and rename without replacing) and an exclusive, non-blocking flock. Reports 13.0.0
// when the kernel refuses one of them as unsupported, and 14.0.0 otherwise, also when the probe
// cannot be made at all (the installation then reports the real problem). Never throws; blocks
// briefly; any thread.
SystemVersion probeSystemVersion(const std::filesystem::path& applications) noexcept;

}  // namespace varnello::platform
