#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/unique_fd.h"
#include "platform/untrusted_file.h"

namespace varnello::platform {
namespace {

// Up to `limit` bytes of the regular file at `path`, and whether more followed. With `ownOnly`,
// the file must belong to the user and be writable by nobody else.
std::string readUpTo(int folder,
                     const std::filesystem::path& path,
                     std::size_t limit,
                     FinalLink link,
                     bool& more,
                     bool ownOnly = false) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer and that of some devices for the
  // device; the check after it then refuses them.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == FinalLink::refused ? O_NOFOLLOW : 0);
  UniqueFd fd;
  do {
    fd.reset(::openat(folder, path.c_str(), flags));
  } while (!fd && errno == EINTR);
  if (!fd) {
    throwPosixError(errno, "open");
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    throwPosixError(errno, "fstat");
  }
  if (!S_ISREG(status.st_mode)) {
    throwPosixError(EINVAL, "not a regular file");
  }
  if (ownOnly && (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    throwPosixError(EPERM, "not the user's own file");
  }
  // Back to blocking reads, which a regular file serves in full.
  ::fcntl(fd.get(), F_SETFL, O_RDONLY);

  // The size is only a hint (a /proc file claims none, another file may still grow): the buffer
  // grows as bytes arrive, up to one byte past the bound.
  std::string contents;
  const std::size_t wanted = limit + 1;
  const auto hint = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096;
  contents.resize(std::min(wanted, std::max<std::size_t>(hint, 4096)));
  std::size_t done = 0;
  while (done < wanted) {
    if (done == contents.size()) {
      contents.resize(std::min(wanted, contents.size() * 2));
    }
    const auto got = ::read(fd.get(), contents.data() + done, contents.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throwPosixError(errno, "read");
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  more = done > limit;
  contents.resize(std::min(done, limit));
  return contents;
}

}  // namespace

std::string readUntrustedFile(int folder,
                              const std::filesystem::path& path,
                              std::size_t limit,
                              FinalLink link) {
  bool more = false;
  auto contents = readUpTo(folder, path, limit, link, more);
  if (more) {
    throwPosixError(EFBIG, "file past its bound");
  }
  return contents;
}

std::string readUntrustedPrefix(int folder,
                                const std::filesystem::path& path,
                                std::size_t limit,
                                FinalLink link) {
  bool more = false;
  return readUpTo(folder, path, limit, link, more);
}

std::string readUsersOwnFile(const std::filesystem::path& path, std::size_t limit) {
  bool more = false;
  auto contents = readUpTo(AT_FDCWD, path, limit, FinalLink::followed, more, /*ownOnly=*/true);
  if (more) {
    throwPosixError(EFBIG, "file past its bound");
  }
  return contents;
}

}  // namespace varnello::platform
