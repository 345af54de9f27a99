#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include "platform/file_errors.h"
#include "platform/rename.h"

namespace varnello::platform {

void renameAtomically(const std::filesystem::path& from,
                      const std::filesystem::path& to,
                      RenameMode mode) {
  const unsigned flags = mode == RenameMode::swap ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    // Read errno before anything else can overwrite it.
    const int err = errno;
    throwPosixError(err > 0 ? err : EIO, "rename");
  }
}

}  // namespace varnello::platform
