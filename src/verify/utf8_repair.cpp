#include "verify/utf8_repair.h"

#include <cstddef>
#include <cstdint>

namespace varnello {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  std::size_t length;  // 0: the byte can begin no well-formed sequence
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

// The second byte's range is narrower than 80..BF for four leads: that is what rules out
// overlong forms, surrogates and code points above U+10FFFF.
Lead leadOf(std::uint8_t byte) noexcept {
  if (byte >= 0xC2 && byte <= 0xDF) {
    return {2, 0x80, 0xBF};
  }
  if (byte == 0xE0) {
    return {3, 0xA0, 0xBF};
  }
  if (byte == 0xED) {
    return {3, 0x80, 0x9F};
  }
  if (byte >= 0xE1 && byte <= 0xEF) {
    return {3, 0x80, 0xBF};
  }
  if (byte == 0xF0) {
    return {4, 0x90, 0xBF};
  }
  if (byte == 0xF4) {
    return {4, 0x80, 0x8F};
  }
  if (byte >= 0xF1 && byte <= 0xF3) {
    return {4, 0x80, 0xBF};
  }
  return {0, 0, 0};
}

// How many bytes from `at` form a well-formed sequence (its length), or else the length of the
// maximal subpart to replace, negated.
std::ptrdiff_t scan(std::string_view bytes, std::size_t at) noexcept {
  const auto lead = leadOf(static_cast<std::uint8_t>(bytes[at]));
  if (lead.length == 0) {
    return -1;
  }
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (at + k >= bytes.size()) {
      return -static_cast<std::ptrdiff_t>(k);
    }
    const auto byte = static_cast<std::uint8_t>(bytes[at + k]);
    const auto low = k == 1 ? lead.secondLow : std::uint8_t{0x80};
    const auto high = k == 1 ? lead.secondHigh : std::uint8_t{0xBF};
    if (byte < low || byte > high) {
      return -static_cast<std::ptrdiff_t>(k);
    }
  }
  return static_cast<std::ptrdiff_t>(lead.length);
}

}  // namespace

std::string repairedUTF8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      text.push_back(bytes[at]);
      ++at;
      continue;
    }
    const auto length = scan(bytes, at);
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text.append(kReplacement);
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace varnello
