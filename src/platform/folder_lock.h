// The advisory lock that marks a folder as in use by one installer: an exclusive flock on the
// folder's own descriptor, never waited for.
#pragma once

#include <filesystem>

#include "platform/unique_fd.h"

namespace varnello::platform {

// `name` in the folder open at `parent` (AT_FDCWD for a path of the working directory or an
// absolute one), opened as a folder without following a final symbolic link, with close-on-exec,
// and locked exclusively without waiting. Empty when it cannot be opened or when any other open
// descriptor of the folder holds a lock of either kind, in this process or another. The lock
// lasts as long as the descriptor. Never throws; does not block.
UniqueFd lockFolderWithoutWaiting(int parent, const std::filesystem::path& name) noexcept;

}  // namespace varnello::platform
