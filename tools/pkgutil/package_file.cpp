#include "pkgutil/package_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "pkgutil/package_error.h"

namespace varnello::pkgutil {

PackageFile PackageFile::open(const std::filesystem::path& path) {
  auto file = platform::FileHandle::openForReading(path);
  const auto size = file.seekToEnd();
  std::array<std::byte, kTrailerBytes> trailer{};
  if (size < kTrailerBytes || file.readAt(size - kTrailerBytes, trailer) != trailer.size()) {
    throwPackageError(PackageError::notAPackage, "no package trailer in " + path.string());
  }
  const auto layout = parseTrailer(trailer, size);
  return PackageFile(std::move(file), layout);
}

std::string PackageFile::signature() {
  std::string bytes(static_cast<std::size_t>(layout_.signatureBytes), '\0');
  const auto got =
      file_.readAt(layout_.signatureOffset(), std::as_writable_bytes(std::span(bytes)));
  if (got != bytes.size()) {
    throwPackageError(PackageError::notAPackage, "package ends inside its signature");
  }
  return bytes;
}

namespace {

// What the signature check reads the file in: its reader asks for small pieces (4 KiB), each of
// which would otherwise be a system call of its own.
constexpr std::size_t kReadBytes = 1024 * 1024;

// Archive bytes read ahead from the file, handed out as they are asked for.
struct ReadAhead {
  std::unique_ptr<std::byte[]> bytes = std::make_unique_for_overwrite<std::byte[]>(kReadBytes);
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace

signing::ContentSource signedContentOf(platform::FileHandle& file,
                                       std::int64_t archiveBytes,
                                       const std::array<std::byte, kTrailerBytes>& trailer) {
  return [&file, &trailer, archiveBytes, offset = std::int64_t{0},
          ahead = std::make_shared<ReadAhead>()](char* buffer,
                                                 std::size_t size) mutable -> std::size_t {
    std::size_t got = 0;
    if (offset < archiveBytes) {
      if (ahead->start == ahead->end) {
        const auto room = static_cast<std::size_t>(
            std::min<std::int64_t>(archiveBytes - offset, static_cast<std::int64_t>(kReadBytes)));
        ahead->start = 0;
        ahead->end = file.readAt(offset, std::span(ahead->bytes.get(), room));
        if (ahead->end == 0) {
          throwPackageError(PackageError::notAPackage, "package ends inside its archive");
        }
      }
      got = std::min(size, ahead->end - ahead->start);
      std::memcpy(buffer, ahead->bytes.get() + ahead->start, got);
      ahead->start += got;
    } else if (offset < archiveBytes + kTrailerBytes) {
      // The trailer as it was read and parsed, not a second read of the file: the bytes judged
      // are the bytes believed.
      const auto at = static_cast<std::size_t>(offset - archiveBytes);
      got = std::min(size, trailer.size() - at);
      std::memcpy(buffer, trailer.data() + at, got);
    }
    offset += static_cast<std::int64_t>(got);
    return got;
  };
}

signing::ContentSource PackageFile::signedContent() {
  return signedContentOf(file_, layout_.archiveBytes, layout_.trailer);
}

std::size_t PackageFile::readArchive(std::int64_t offset, std::span<std::byte> buffer) {
  if (offset >= layout_.archiveBytes) {
    return 0;
  }
  const auto room = static_cast<std::size_t>(layout_.archiveBytes - offset);
  const auto got = file_.readAt(offset, buffer.first(std::min(buffer.size(), room)));
  if (got == 0) {
    throwPackageError(PackageError::notAPackage, "package ends inside its archive");
  }
  return got;
}

}  // namespace varnello::pkgutil
