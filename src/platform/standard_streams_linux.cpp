/*
 * Fills closed standard descriptors with the null device, and duplicates low descriptors to
 * numbers above 2.
 */
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/standard_streams.h"

namespace varnello::platform {

bool openMissingStandardStreams() noexcept {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free number is this one: those below it are open by now.
    const int opened = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Also true when open() failed and returned -1.
    if (opened != stream) {
      if (opened >= 0) {
        ::close(opened);
      }
      return false;
    }
  }
  return true;
}

int aboveStandardStreams(int fd, UniqueFd& copy) {
  if (fd > STDERR_FILENO) {
    return fd;
  }
  // The last argument is a minimum: with 3 and 4 in use, descriptor 1 is copied to 5.
  copy.reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!copy) {
    throwPosixError(errno, "fcntl");
  }
  return copy.get();
}

UniqueFd aboveStandardStreams(UniqueFd fd) {
  UniqueFd copy;
  aboveStandardStreams(fd.get(), copy);
  // `copy` is still empty when `fd` was already above 2, so `fd` itself is handed back.
  return copy ? std::move(copy) : std::move(fd);
}

}  // namespace varnello::platform
