// The code directory of a signed bundle: the identifier it was signed as, the permission bits of
// the bundle folder, and every item of the bundle (folders with their permission bits, files with
// theirs, their size and SHA-256, symbolic links with their targets), in one canonical text form
// that the bundle's CMS signature covers. Its cdhash names exactly one such text, so two bundles
// that differ only in a mode have different cdhashes.
//
// The text is line-oriented: a header line, "identifier <id>", "bundle <mode>", then one line per
// item in byte order of the relative path ("directory <path> <mode>", "file <path> <mode> <size>
// <sha256>", "link <path> <target>"; a mode is four octal digits of the permission bits 0777
// only, the size is decimal without leading zeros). Paths, targets and the identifier are escaped
// so that any byte a file name may hold is data: every byte outside '!'..'~' and '%' itself becomes
// %XX (upper-case hex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::codesign {

struct CodeDirectoryEntry {
  enum class Kind { directory, file, link };
  Kind kind = Kind::file;
  // Relative to the bundle folder, components joined by '/'.
  std::string path;
  // A file's SHA-256 in lower-case hex; a link's target as it reads; empty for a folder.
  std::string value;
  // The permission bits (within 0777) of a file or a folder; 0 for a link.
  std::uint32_t mode = 0;
  // A file's size in bytes; 0 for anything else.
  std::int64_t size = 0;

  friend bool operator==(const CodeDirectoryEntry&, const CodeDirectoryEntry&) = default;
};

struct CodeDirectory {
  std::string identifier;
  // The permission bits (within 0777) of the bundle folder itself.
  std::uint32_t bundleMode = 0;
  // Sorted by path, bytewise; no path twice.
  std::vector<CodeDirectoryEntry> entries;

  friend bool operator==(const CodeDirectory&, const CodeDirectory&) = default;
};

// The canonical text of `directory`; its entries must already be sorted.
std::string encodeCodeDirectory(const CodeDirectory& directory);

// The code directory that `text` encodes, or nothing when `text` is not exactly the canonical
// text of one (malformed, unsorted, duplicated or unsafe paths such as ".." or "/x").
std::optional<CodeDirectory> decodeCodeDirectory(std::string_view text);

// The first 20 bytes of the SHA-256 of `text`, as 40 lower-case hex digits.
std::string cdhashOf(std::string_view text);

// `text` with every byte outside '!'..'~' and '%' itself written as %XX: safe to print and to
// put between blanks.
std::string escapedText(std::string_view text);

// `text` between double quotes as it may be shown on a terminal (cli::printableText, with \" for
// a quote), for a diagnosis.
std::string quotedText(std::string_view text);

}  // namespace varnello::codesign
