// An open package file: where its parts lie and access to each of them. Reading it believes
// nothing: the layout only says where the parts are, and the signature check covers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "pkgutil/package_layout.h"
#include "platform/file_handle.h"
#include "platform/read_ahead.h"
#include "signing/cms_signature.h"

namespace varnello::pkgutil {

// The first `archiveBytes` bytes of `file`, the archive, in order: read ahead on a helper thread
// in chunks of 1 MiB into a ring of four (never past the archive), however small the pieces it is
// asked for. Destruction stops and joins the thread. One consumer thread; `file` must outlive it.
class ArchiveStream {
 public:
  ArchiveStream(const platform::FileHandle& file, std::int64_t archiveBytes);

  // Copies the next bytes into `buffer` and returns how many, 0 at the archive's end. Throws the
  // file manager's errors, and PackageError::notAPackage when the file ends inside the archive.
  std::size_t read(std::span<std::byte> buffer);
  // The rest of the chunk at hand, or the next chunk, without a copy: valid until the next call
  // of either; empty at the archive's end. Throws as read() does.
  std::span<const std::byte> nextPiece();

 private:
  // Fills ahead_ from the next chunk when it is empty; false at the archive's end.
  bool refill();

  const platform::FileHandle& file_;
  std::int64_t left_;
  platform::ReadAhead reader_;
  // What is left of the chunk at hand.
  std::span<const std::byte> ahead_;
};

// The signed content of a package whose archive is the first `archiveBytes` bytes of `file`,
// streamed through an ArchiveStream: those bytes, then `trailer`. Throws what the stream throws;
// its thread is joined when the last copy of the source is destroyed. `file` and `trailer` must
// outlive it.
signing::ContentSource signedContentOf(const platform::FileHandle& file,
                                       std::int64_t archiveBytes,
                                       const std::array<std::byte, kTrailerBytes>& trailer);

class PackageFile {
 public:
  // Opens `path` and reads its trailer. Throws PackageError::notAPackage for a file without a
  // fitting trailer, and the file manager's errors when it cannot be opened or read. Blocks.
  static PackageFile open(const std::filesystem::path& path);

  const PackageLayout& layout() const noexcept { return layout_; }

  // The signature bytes (empty for an unsigned package). Throws the file manager's errors.
  std::string signature();

  // The signed content, streamed: the archive region, then the trailer. The source reads the
  // file as it is asked and throws the file manager's errors; it refers to this object, which
  // must outlive it.
  signing::ContentSource signedContent();

  // The archive, read ahead as an ArchiveStream; this object must outlive it.
  std::unique_ptr<ArchiveStream> archiveStream() const;

  // Reads archive bytes from `offset` into `buffer`, never past the archive's end; returns the
  // bytes read, 0 at the end. Throws the file manager's errors.
  std::size_t readArchive(std::int64_t offset, std::span<std::byte> buffer);

 private:
  PackageFile(platform::FileHandle file, PackageLayout layout)
      : file_(std::move(file)), layout_(layout) {}

  platform::FileHandle file_;
  PackageLayout layout_;
};

}  // namespace varnello::pkgutil
