/*
 * Reads, writes, resizes and flushes a file through one descriptor. Reads and writes carry their
 * own offset, so they neither use nor move the descriptor's file position; only seekToEnd moves
 * it. Offsets for these and for truncate pass through offsetFrom first, and a call that a signal
 * interrupts is repeated. Failures leave through throwFileError with the path and the kind of
 * access; startWriting alone reports nothing.
 */
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/file_handle.h"

namespace varnello::platform {
namespace {

UniqueFd openFile(const std::filesystem::path& path, int flags, FileAccess access) {
  while (true) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd) {
      return fd;
    }
    if (errno != EINTR) {
      throwFileError(errno, access, path);
    }
  }
}

// The sign is tested first, so the subtraction cannot overflow. An offset 10 below the maximum
// admits a length of 10 and refuses 11, which also keeps the callers' `start + done` in range.
off_t offsetFrom(std::int64_t offset,
                 std::size_t length,
                 FileAccess access,
                 const std::filesystem::path& path) {
  // A range that off_t cannot address would make the kernel call fail anyway; say so before it.
  if (offset < 0 ||
      length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - offset)) {
    throwFileError(EINVAL, access, path);
  }
  return static_cast<off_t>(offset);
}

}  // namespace

FileHandle FileHandle::openForReading(const std::filesystem::path& path) {
  return FileHandle(openFile(path, O_RDONLY, FileAccess::reading), path);
}

// Without O_CREAT or O_TRUNC, a missing file is an error and existing content stays.
FileHandle FileHandle::openForReadingAndWriting(const std::filesystem::path& path) {
  return FileHandle(openFile(path, O_RDWR, FileAccess::writing), path);
}

std::int64_t FileHandle::seekToEnd() {
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) {
    throwFileError(errno, FileAccess::reading, path_);
  }
  return static_cast<std::int64_t>(end);
}

std::size_t FileHandle::readAt(std::int64_t offset, std::span<std::byte> buffer) {
  const off_t start = offsetFrom(offset, buffer.size(), FileAccess::reading, path_);
  std::size_t done = 0;
  // pread may return less than asked: if 60 of 100 bytes arrive, the next call asks for 40 at
  // offset + 60.
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                start + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError(errno, FileAccess::reading, path_);
    }
    // End of file is no error: the result is then smaller than the buffer, whose remainder stays
    // untouched.
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Not atomic: a throw after a partial write leaves the earlier bytes in the file.
void FileHandle::writeAt(std::int64_t offset, std::span<const std::byte> bytes) {
  const off_t start = offsetFrom(offset, bytes.size(), FileAccess::writing, path_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                 start + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError(errno, FileAccess::writing, path_);
    }
    // A regular file never accepts zero bytes of a non-empty write without an error; treat it as
    // the full disk it would be rather than loop on it.
    if (put == 0) {
      throwFileError(ENOSPC, FileAccess::writing, path_);
    }
    done += static_cast<std::size_t>(put);
  }
}

void FileHandle::truncate(std::int64_t size) {
  // Length 0 leaves only the sign of `size` to check.
  const off_t length = offsetFrom(size, 0, FileAccess::writing, path_);
  while (::ftruncate(fd_.get(), length) != 0) {
    if (errno != EINTR) {
      throwFileError(errno, FileAccess::writing, path_);
    }
  }
}

// Starts write-back without waiting for it or flushing metadata, so durability still needs
// synchronize.
void FileHandle::startWriting(std::int64_t offset, std::int64_t length) noexcept {
  // Only a hint: a file system without the operation writes the bytes at the flush instead.
  if (offset >= 0 && length > 0) {
    ::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
}

void FileHandle::synchronize() {
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) {
      throwFileError(errno, FileAccess::writing, path_);
    }
  }
}

}  // namespace varnello::platform
