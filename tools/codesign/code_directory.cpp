/*
 * Turns a code directory into its canonical text and back, and hashes that text. The encoder
 * writes the entries in the order it is given, and the decoder refuses whatever the encoder would
 * not have produced: each field has one accepted spelling and the paths must strictly ascend. This
 * strictness gives a directory a single text, and so a single cdhash, which means a change to the
 * format has to be made on both sides at once. Malformed text comes back as an empty optional,
 * while a failed digest throws.
 */
#include "codesign/code_directory.h"

#include <array>
#include <cstdint>

#include <openssl/evp.h>

#include "cli/diagnosis.h"
#include "manifest/hex_text.h"

namespace varnello::codesign {
namespace {

constexpr std::string_view kHeader = "varnello-code-directory 3";
// Applied before a mode is written, so file type and set-id bits stay out of the text: 0100644 is
// written as 0644.
constexpr std::uint32_t kPermissionBits = 0777;
// Serves both directions, and holds upper case only, so "%0A" can be decoded and "%0a" cannot.
constexpr std::string_view kDigits = "0123456789ABCDEF";

// Blank and newline fall outside this range and are therefore escaped, which is why a line can be
// split at blanks and the text at newlines without looking at escapes.
bool isPlain(unsigned char c) {
  return c >= '!' && c <= '~' && c != '%';
}

int hexValue(char c) {
  for (std::size_t i = 0; i < kDigits.size(); ++i) {
    if (kDigits[i] == c) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The inverse of escapedText, accepting only its own output.
std::optional<std::string> unescaped(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    // Both digits must be present: in "%4" the index i + 2 is already past the end.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Escaping the result again catches spellings that decode but are not canonical, such as "%41"
  // for "A" or a raw blank. Without it two texts could stand for one path.
  if (escapedText(result) != text) {
    return std::nullopt;
  }
  return result;
}

bool isLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A relative path whose components are all real names: no empty, "." or ".." component.
bool isSafeRelativePath(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const auto component = path.substr(start, end == std::string_view::npos ? end : end - start);
    // A leading, doubled or trailing slash shows up here as an empty component, so "/x", "a//b"
    // and "a/" are all refused. A NUL would end the path early once it is used as a C string.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

// Four octal digits within 0777, as the encoder writes them.
std::optional<std::uint32_t> decodedMode(std::string_view text) {
  // The fixed leading zero leaves three octal digits, so the result cannot exceed 0777: "0755"
  // gives 7*64 + 5*8 + 5 = 493.
  if (text.size() != 4 || text[0] != '0') {
    return std::nullopt;
  }
  std::uint32_t mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') {
      return std::nullopt;
    }
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return mode;
}

// A decimal size without leading zeros that fits a signed 64-bit number.
std::optional<std::int64_t> decodedSize(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, which still fits in 64 unsigned bits, so
  // the loop cannot overflow and the signed limit can be tested once at the end.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(size);
}

// Fills the digits from the right and leaves the first as '0': 0755 yields 5, 5, then 7. Bits
// above the lowest nine are not written.
std::string encodedMode(std::uint32_t mode) {
  std::string text(4, '0');
  for (std::size_t i = 4; i-- > 1; mode >>= 3) {
    text[i] = static_cast<char>('0' + (mode & 7));
  }
  return text;
}

// Always returns at least one field, and keeps empty ones, so a doubled blank changes the field
// count instead of being skipped. The views point into `line`.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(' ', start);
    result.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return result;
    }
    start = end + 1;
  }
}

// The number of fields is tested before any of them is indexed, and must match the kind exactly.
// The path is decoded last because it is the second field of all three kinds.
std::optional<CodeDirectoryEntry> decodeEntry(std::string_view line) {
  const auto parts = fields(line);
  CodeDirectoryEntry entry;
  if (parts[0] == "directory" && parts.size() == 3) {
    const auto mode = decodedMode(parts[2]);
    if (!mode) {
      return std::nullopt;
    }
    entry.kind = CodeDirectoryEntry::Kind::directory;
    entry.mode = *mode;
  } else if (parts[0] == "file" && parts.size() == 5 && isLowerHex(parts[4], 64)) {
    const auto mode = decodedMode(parts[2]);
    const auto size = decodedSize(parts[3]);
    if (!mode || !size) {
      return std::nullopt;
    }
    entry.kind = CodeDirectoryEntry::Kind::file;
    entry.mode = *mode;
    entry.size = *size;
    entry.value = std::string(parts[4]);
  } else if (parts[0] == "link" && parts.size() == 3) {
    entry.kind = CodeDirectoryEntry::Kind::link;
    auto target = unescaped(parts[2]);
    // No link's target holds a NUL byte, so no such entry could ever match a bundle.
    if (!target || target->empty() || target->find('\0') != std::string::npos) {
      return std::nullopt;
    }
    entry.value = std::move(*target);
  } else {
    return std::nullopt;
  }
  auto path = unescaped(parts[1]);
  if (!path || !isSafeRelativePath(*path)) {
    return std::nullopt;
  }
  entry.path = std::move(*path);
  return entry;
}

}  // namespace

std::string escapedText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would give a negative index into the digits. A blank,
    // 0x20, becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    if (isPlain(byte)) {
      result += c;
    } else {
      result += '%';
      result += kDigits[byte >> 4];
      result += kDigits[byte & 0x0f];
    }
  }
  return result;
}

std::string quotedText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : cli::printableText(text)) {
    quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  }
  return quoted + "\"";
}

std::string encodeCodeDirectory(const CodeDirectory& directory) {
  std::string text(kHeader);
  text += "\nidentifier " + escapedText(directory.identifier) + "\n";
  text += "bundle " + encodedMode(directory.bundleMode & kPermissionBits) + "\n";
  // Order is neither checked nor repaired here; unsorted entries would give a text that
  // decodeCodeDirectory refuses.
  for (const auto& entry : directory.entries) {
    switch (entry.kind) {
      case CodeDirectoryEntry::Kind::directory:
        text += "directory " + escapedText(entry.path) + " " +
                encodedMode(entry.mode & kPermissionBits) + "\n";
        break;
      case CodeDirectoryEntry::Kind::file:
        // The hash goes in unescaped, so it must already be the 64 lower-case hex digits that
        // decodeEntry asks for.
        text += "file " + escapedText(entry.path) + " " +
                encodedMode(entry.mode & kPermissionBits) + " " + std::to_string(entry.size) + " " +
                entry.value + "\n";
        break;
      case CodeDirectoryEntry::Kind::link:
        text += "link " + escapedText(entry.path) + " " + escapedText(entry.value) + "\n";
        break;
    }
  }
  return text;
}

std::optional<CodeDirectory> decodeCodeDirectory(std::string_view text) {
  if (text.empty() || text.back() != '\n') {
    return std::nullopt;
  }
  // Dropping the final newline keeps the split from yielding an empty last line; any other empty
  // line is refused by decodeEntry.
  text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  constexpr std::string_view kIdentifier = "identifier ";
  constexpr std::string_view kBundle = "bundle ";
  if (lines.size() < 3 || lines[0] != kHeader || !lines[1].starts_with(kIdentifier) ||
      !lines[2].starts_with(kBundle)) {
    return std::nullopt;
  }
  auto identifier = unescaped(lines[1].substr(kIdentifier.size()));
  const auto bundleMode = decodedMode(lines[2].substr(kBundle.size()));
  if (!identifier || identifier->empty() || !bundleMode) {
    return std::nullopt;
  }
  CodeDirectory directory{
      .identifier = std::move(*identifier), .bundleMode = *bundleMode, .entries = {}};
  for (std::size_t i = 3; i < lines.size(); ++i) {
    auto entry = decodeEntry(lines[i]);
    // Strictly ascending order rules out duplicates as well. The decoded paths are compared, not
    // their escaped forms: "a b" comes before "a!b", although "a%20b" would sort after it.
    if (!entry || (!directory.entries.empty() && !(directory.entries.back().path < entry->path))) {
      return std::nullopt;
    }
    directory.entries.push_back(std::move(*entry));
  }
  return directory;
}

std::string cdhashOf(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  // SHA-256 gives 32 bytes; the first 20 make the 40 digits.
  return lowerHex(std::span(digest).first(20));
}

}  // namespace varnello::codesign
