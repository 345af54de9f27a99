// The run's private staging folder in the temporary folder, locked for as long as it is in use,
// and the removal of those that killed installers left behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/unique_fd.h"

namespace varnello {

// A staging folder's name is this prefix and a UUID in its 36-character text form.
inline constexpr std::string_view kStagingFolderPrefix = "varnello-installer-";

struct StagingFolder {
  std::filesystem::path path;
  // The folder's exclusive lock; the folder is in use for as long as this stays open.
  platform::UniqueFd lock;
};

// Creates the folder named by the prefix and `uuid` in `temporary`, 0700, without parents and
// never into an existing item, and locks it. Throws the file manager's error when it cannot be
// created, and a POSIX-domain EBUSY error when a second run's removal below took the fresh
// folder before it was locked (it is that run's to remove then). Blocks briefly; any thread.
StagingFolder createStagingFolder(const std::filesystem::path& temporary, std::string_view uuid);

// Removes, with everything in them, the staging folders in `temporary` that belong to this user
// and that no process holds locked: a killed installer's. A folder of a name that is not exactly
// the prefix and a UUID, a symbolic link or a file of such a name, another user's folder and a
// folder in use stay; no symbolic link is followed. Errors are ignored. Blocks; any thread.
void removeStaleStagingFolders(const std::filesystem::path& temporary) noexcept;

}  // namespace varnello
