// The system version that this platform layer reports. There is no release number to read here,
// so the version says whether the file system the app is installed on offers what the installer
// relies on (atomic renames that exchange two items or never replace one, and flock): 14, the
// minimum major version the target app supports, when it does, and 13 when it is known not to.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/host_environment.h"

namespace varnello::platform {

// The type (statfs's f_type) of the file system holding `path`, or holding its nearest existing
// ancestor while `path` does not exist yet; nothing when no ancestor can be looked at. Reads no
// folder and writes nothing: one statfs per missing component. Never throws; any thread.
std::optional<long> fileSystemTypeOf(const std::filesystem::path& path) noexcept;

// 13.0.0 for a file system type that is known to lack one of the atomic renames or flock, and
// 14.0.0 for every other type and for none: a check that cannot be made is no verdict on the
// system, and the installation then reports the real problem. Never throws; any thread.
SystemVersion systemVersionForFileSystem(std::optional<long> type) noexcept;

// The version for the file system of `<home>/Applications`, with the home folder from
// `homeDirectory`. A home folder that cannot be found (the lookup throws) counts as a check
// that cannot be made: 14.0.0. Never throws; costs the home lookup and a statfs or two, so the
// main thread may call it.
SystemVersion systemVersionForHome(
    const std::function<std::filesystem::path()>& homeDirectory) noexcept;

}  // namespace varnello::platform
