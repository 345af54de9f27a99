#include "release/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>

#include "platform/file_errors.h"
#include "platform/file_handle.h"
#include "platform/file_manager.h"
#include "platform/unique_fd.h"

namespace varnello::release {
namespace {

constexpr std::int64_t kChunkBytes = 1024 * 1024;

platform::FileHandle createFile(const std::filesystem::path& path) {
  const platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    platform::throwFileError(errno, platform::FileAccess::writing, path);
  }
  return platform::FileHandle::openForReadingAndWriting(path);
}

}  // namespace

void copyRange(const std::filesystem::path& source,
               std::int64_t offset,
               std::int64_t count,
               const std::filesystem::path& destination,
               std::int64_t at) {
  auto from = platform::FileHandle::openForReading(source);
  auto to = createFile(destination);
  try {
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunkBytes);
    for (std::int64_t done = 0; done < count;) {
      const auto want = static_cast<std::size_t>(std::min(kChunkBytes, count - done));
      const auto got = from.readAt(offset + done, {buffer.get(), want});
      if (got != want) {
        platform::throwFileError(EIO, platform::FileAccess::reading, source);
      }
      to.writeAt(at + done, {buffer.get(), got});
      done += static_cast<std::int64_t>(got);
    }
    to.synchronize();
  } catch (...) {
    platform::FileManager::removeItem(destination);
    throw;
  }
}

void writeNewFile(const std::filesystem::path& destination, std::string_view contents) {
  auto file = createFile(destination);
  file.writeAt(0, std::as_bytes(std::span(contents)));
  file.synchronize();
}

}  // namespace varnello::release
