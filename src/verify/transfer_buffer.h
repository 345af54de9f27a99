// The sizes in which assembly and hashing move a package, and the one buffer each of them reuses
// for it, so that memory stays at about one chunk whatever the package's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "platform/cancellation.h"

namespace varnello {

// The unit of work: no read is larger, and cancellation is checked between chunks.
inline constexpr std::int64_t kChunkBytes = 1'048'576;

// Assembly copies each chunk in pieces of this size. A buffer this small is still in the
// processor's cache when the bytes just read are written back, whereas a whole chunk has been
// pushed out to memory by then; that doubles the memory traffic of the copy, and assembly is
// otherwise bound by nothing else.
inline constexpr std::int64_t kPieceBytes = 131'072;

// What precedes every chunk: the check of `stop`, then the hook that a test may have passed.
inline void beginChunk(const std::stop_token& stop, const std::function<void()>& onChunk) {
  platform::checkCancellation(stop);
  if (onChunk) {
    onChunk();
  }
}

class TransferBuffer {
 public:
  // Left uninitialised: every byte is read into before it is used.
  explicit TransferBuffer(std::int64_t size)
      : bytes_(std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(size))),
        size_(size) {}

  // The first `count` bytes of the buffer; `count` is at most its size.
  std::span<std::byte> first(std::int64_t count) const noexcept {
    return {bytes_.get(), static_cast<std::size_t>(count)};
  }
  std::span<std::byte> whole() const noexcept { return first(size_); }

 private:
  std::unique_ptr<std::byte[]> bytes_;
  std::int64_t size_;
};

}  // namespace varnello
