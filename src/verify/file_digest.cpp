#include "verify/file_digest.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>

#include <openssl/evp.h>

#include "manifest/hex_text.h"
#include "platform/cancellation.h"
#include "platform/file_handle.h"
#include "verify/transfer_buffer.h"

namespace varnello {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

void requireDigest(int result) {
  if (result != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
}

}  // namespace

// One pass over the file through one reused chunk, so memory stays at about one chunk.
std::string sha256OfFile(const std::filesystem::path& path,
                         const std::stop_token& stop,
                         const std::function<void()>& onChunk) {
  auto file = platform::FileHandle::openForReading(path);
  const DigestContext context(EVP_MD_CTX_new());
  if (!context) {
    throw std::bad_alloc();
  }
  requireDigest(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
  const TransferBuffer buffer(kChunkBytes);
  std::int64_t offset = 0;
  while (true) {
    beginChunk(stop, onChunk);
    const auto got = file.readAt(offset, buffer.whole());
    requireDigest(EVP_DigestUpdate(context.get(), buffer.whole().data(), got));
    if (got == 0) {
      break;
    }
    offset += static_cast<std::int64_t>(got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  requireDigest(EVP_DigestFinal_ex(context.get(), digest.data(), &length));
  return lowerHex(std::span(digest).first(length));
}

}  // namespace varnello
