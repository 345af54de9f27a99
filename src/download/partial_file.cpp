#include "download/partial_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/file_manager.h"

namespace varnello::download {
namespace {

// How many bytes written make a piece that the disk is asked to start writing.
constexpr std::int64_t kStartWritingBytes = 8 * 1'048'576;

}  // namespace

using platform::FileAccess;
using platform::throwFileError;

PartialFile::PartialFile(const std::filesystem::path& destination,
                         std::int64_t offset,
                         WriteCall write)
    : write_(std::move(write)) {
  // mkostemp creates the file with O_EXCL and mode 0600 under a name nobody else holds.
  std::string pattern =
      (destination.parent_path() / ("." + destination.filename().string() + "-XXXXXX")).string();
  fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd_) {
    throwFileError(errno, FileAccess::writing, destination.parent_path());
  }
  path_ = pattern;
  end_ = offset;
  startedWriting_ = offset;
  // Sized up front, so that the file is `offset` plus what was written long even when nothing
  // is; the room takes no space on the disk until it is written.
  if (offset > 0 && ::ftruncate(fd_.get(), offset) != 0) {
    const int error = errno;
    fd_.reset();
    ::unlink(path_.c_str());
    throwFileError(error, FileAccess::writing, path_);
  }
}

PartialFile::~PartialFile() {
  fd_.reset();
  if (!committed_ && !removed_) {
    ::unlink(path_.c_str());
  }
}

void PartialFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
  end_ = offset;
  while (size > 0) {
    const auto written =
        write_ ? write_(fd_.get(), data, size, end_) : ::pwrite(fd_.get(), data, size, end_);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError(errno, FileAccess::writing, path_);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    end_ += written;
  }
  // Where the file is flushed once complete (assembly flushes the package), bytes that the disk
  // takes while the rest still arrives leave that flush little to wait for. A hint only: a write
  // failure still surfaces at the flush or the close.
  if (end_ - startedWriting_ >= kStartWritingBytes) {
    ::sync_file_range(fd_.get(), startedWriting_, end_ - startedWriting_, SYNC_FILE_RANGE_WRITE);
    startedWriting_ = end_;
  }
}

void PartialFile::reserve(std::int64_t bytes) noexcept {
  if (bytes > 0) {
    (void)::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, end_, bytes);
  }
}

void PartialFile::commit(const std::filesystem::path& destination) {
  // A file system may report a failed write only when the file is closed.
  // EINTR still closes the descriptor on this system.
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    throwFileError(errno, FileAccess::writing, path_);
  }
  platform::FileManager::moveItem(path_, destination);
  committed_ = true;
}

void PartialFile::remove() noexcept {
  if (!committed_ && !std::exchange(removed_, true)) {
    ::unlink(path_.c_str());
  }
}

}  // namespace varnello::download
