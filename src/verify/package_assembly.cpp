#include <optional>

#include "manifest/bootstrap_failure.h"
#include "platform/cancellation.h"
#include "platform/file_handle.h"
#include "platform/file_manager.h"
#include "verify/bootstrap_verification.h"
#include "verify/transfer_buffer.h"

namespace varnello {
namespace {

using ChunkHook = BootstrapVerification::ChunkHook;

// The size the tail must have, or nothing when no file could have it. A manifest that was never
// validated may hold counts whose difference does not fit.
std::optional<std::int64_t> expectedTailBytes(std::int64_t packageBytes,
                                              std::int64_t prefixBytes) noexcept {
  std::int64_t tailBytes = 0;
  if (__builtin_sub_overflow(packageBytes, prefixBytes, &tailBytes) || tailBytes < 0) {
    return std::nullopt;
  }
  return tailBytes;
}

// Copies all of `from` to the start of `to`, checking for cancellation before each chunk.
void copyToFront(platform::FileHandle& from,
                 platform::FileHandle& to,
                 const TransferBuffer& buffer,
                 const std::stop_token& stop,
                 const ChunkHook& onChunk) {
  std::int64_t offset = 0;
  while (true) {
    const auto got = static_cast<std::int64_t>(from.readAt(offset, buffer.whole()));
    if (got == 0) {
      return;
    }
    if (offset % kChunkBytes == 0) {
      beginChunk(stop, onChunk);
    }
    to.writeAt(offset, buffer.first(got));
    offset += got;
  }
}

}  // namespace

void BootstrapVerification::assemble(const std::filesystem::path& prefix,
                                     const std::filesystem::path& download,
                                     const std::filesystem::path& destination,
                                     const BootstrapManifest& manifest,
                                     std::stop_token stop,
                                     const ChunkHook& onChunk) {
  if (!manifest.embeddedPackageBytes) {
    fail(BootstrapFailure::configuration);
  }
  const std::int64_t packageBytes = manifest.payloadBytes;
  const std::int64_t prefixBytes = *manifest.embeddedPackageBytes;
  const auto tailBytes = expectedTailBytes(packageBytes, prefixBytes);

  // Declared in this order so that the download's handle closes first, then the prefix's.
  auto prefixFile = platform::FileHandle::openForReading(prefix);
  auto packageFile = platform::FileHandle::openForReadingAndWriting(download);
  // Both sizes are settled before anything is written, so a wrong-sized input stays untouched.
  if (prefixFile.seekToEnd() != prefixBytes) {
    fail(BootstrapFailure::size);
  }
  // The room left in front of the tail is the prefix's size, so the tail has the size the
  // manifest leaves for it exactly when the file has the package's.
  if (!tailBytes || packageFile.seekToEnd() != packageBytes) {
    fail(BootstrapFailure::size);
  }

  // The tail already is where the package has it: only the prefix is written, into the room in
  // front of it.
  const TransferBuffer buffer(kPieceBytes);
  platform::checkCancellation(stop);
  copyToFront(prefixFile, packageFile, buffer, stop, onChunk);
  packageFile.synchronize();
  platform::FileManager::moveItem(download, destination);
}

}  // namespace varnello
