#include "control/staging_folder.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/folder_lock.h"
#include "platform/leftover_folders.h"

namespace varnello {
namespace {

constexpr mode_t kStagingPermissions = 0700;

bool isSameFolder(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

StagingFolder createStagingFolder(const std::filesystem::path& temporary, std::string_view uuid) {
  auto path = temporary / (std::string(kStagingFolderPrefix) + std::string(uuid));
  // Never with parents and never into an existing folder: each attempt gets a folder nobody else
  // could have prepared.
  platform::FileManager::createDirectory(path, kStagingPermissions, false);
  // Between the creation and the lock another run may find the folder unlocked and remove it;
  // the lock only counts for the folder that is still at the path.
  auto lock = platform::lockFolderWithoutWaiting(AT_FDCWD, path);
  if (!lock) {
    // Whoever holds it is removing it; and a folder that cannot be locked must not stay either.
    (void)::rmdir(path.c_str());
    platform::throwPosixError(EBUSY, "flock");
  }
  struct stat locked {};
  struct stat named {};
  if (::fstat(lock.get(), &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !isSameFolder(locked, named)) {
    platform::throwPosixError(EBUSY, "flock");
  }
  return {std::move(path), std::move(lock)};
}

void removeStaleStagingFolders(const std::filesystem::path& temporary) noexcept {
  const platform::UniqueFd folder(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return;
  }
  for (const auto& name : platform::leftoverFoldersIn(folder.get(), kStagingFolderPrefix)) {
    const auto lock = platform::lockFolderWithoutWaiting(folder.get(), name);
    struct stat status {};
    // A shared temporary folder holds other users' staging folders too; they are not ours.
    if (!lock || ::fstat(lock.get(), &status) != 0 || status.st_uid != ::geteuid()) {
      continue;
    }
    // Emptied through the locked descriptor, then the name goes while the lock is still held.
    platform::removeFolderContents(lock.get());
    (void)::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace varnello
