// Hexadecimal digests and hashes as the manifest spells them: ASCII only, compared after
// lower-casing. The process's locale has no say in either.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace varnello {

// Whether `text` is exactly `length` ASCII hexadecimal digits (0-9, a-f, A-F).
inline bool isASCIIHex(std::string_view text, std::size_t length) noexcept {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// `text` with ASCII capitals lowered; every other byte as it is.
inline std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}

// `bytes` as lower-case hex, two digits per byte: how the manifest spells a digest.
inline std::string lowerHex(std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace varnello
