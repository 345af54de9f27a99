/*
 * The lock belongs to the open descriptor, so a refused lock closes it and the caller gets an
 * empty one.
 */
#include <fcntl.h>
#include <sys/file.h>

#include "platform/folder_lock.h"

namespace varnello::platform {

UniqueFd lockFolderWithoutWaiting(int parent, const std::filesystem::path& name) noexcept {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    fd.reset();
  }
  return fd;
}

}  // namespace varnello::platform
