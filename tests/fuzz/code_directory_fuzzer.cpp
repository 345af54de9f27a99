// The code directory's text, and the listing of a bundle that verification compares with it
// before reading any file. Text that decodes is exactly the canonical text of what it decodes
// to. A decoded directory that can be laid out as a bundle (the bundle folder's mode, its folders
// with their modes, its files with their sizes and modes, its links) lists back as exactly those
// entries, digests aside, unless a link leads out of the bundle or an item is writable by its
// group or others; each file then hashes to the SHA-256 of its bytes, and a file listed with
// another size is refused as modified.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codesign/bundle_scan.h"
#include "codesign/code_directory.h"
#include "codesign/codesign_error.h"
#include "manifest/hex_text.h"

namespace {

namespace fs = std::filesystem;
namespace codesign = varnello::codesign;
using Kind = codesign::CodeDirectoryEntry::Kind;

constexpr std::size_t kMaxInputBytes = 64 * 1024;
// Bundles laid out from an input stay small, so that each input stays fast.
constexpr std::size_t kMaxEntries = 64;
constexpr std::int64_t kMaxFileBytes = 4096;

[[noreturn]] void fault() {
  __builtin_trap();
}

// The private folder of the whole run, removed when it ends.
struct Workspace {
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "varnello-cd-fuzzer.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fault();
    }
    root = pattern;
  }
  ~Workspace() { fs::remove_all(root); }
  fs::path root;
};

// The bytes of a laid-out file of `size` bytes.
std::string bytesOf(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

std::string sha256Of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    fault();
  }
  return varnello::lowerHex(std::span(digest).first(length));
}

bool placeEntry(const fs::path& bundle, const codesign::CodeDirectoryEntry& entry) {
  const auto path = bundle / entry.path;
  switch (entry.kind) {
    case Kind::directory:
      // Its own mode comes last, once everything inside it is in place.
      return ::mkdir(path.c_str(), 0700) == 0;
    case Kind::link:
      return ::symlink(entry.value.c_str(), path.c_str()) == 0;
    case Kind::file: {
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        return false;
      }
      const auto bytes = bytesOf(entry.size);
      const bool written =
          ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
          ::fchmod(fd, entry.mode) == 0;
      ::close(fd);
      return written;
    }
  }
  return false;
}

// Whether a folder of mode `mode` can be filled and removed again by its owner.
bool ownerMayFill(std::uint32_t mode) {
  return (mode & 0700) == 0700;
}

// Lays out `directory` in the new folder `bundle`; false when some entry cannot be placed as it
// stands (its folder is not listed, or is a file or a link), lies in the signature folder, which
// a listing passes over, or is a folder that its owner could not fill.
bool laidOut(const fs::path& bundle, const codesign::CodeDirectory& directory) {
  if (::mkdir(bundle.c_str(), 0700) != 0) {
    fault();
  }
  for (const auto& entry : directory.entries) {
    if (entry.path == codesign::kSignatureFolder ||
        entry.path.starts_with(std::string(codesign::kSignatureFolder) + "/") ||
        (entry.kind == Kind::directory && !ownerMayFill(entry.mode)) ||
        !placeEntry(bundle, entry)) {
      return false;
    }
  }
  // Entries are in path order, so a folder comes before what it holds: set modes backwards.
  for (auto entry = directory.entries.rbegin(); entry != directory.entries.rend(); ++entry) {
    if (entry->kind == Kind::directory &&
        ::chmod((bundle / entry->path).c_str(), static_cast<mode_t>(entry->mode)) != 0) {
      fault();
    }
  }
  return ownerMayFill(directory.bundleMode) &&
         ::chmod(bundle.c_str(), static_cast<mode_t>(directory.bundleMode)) == 0;
}

// Whether the bundle folder or an item other than a link is writable by its group or others.
bool othersMayWrite(const codesign::CodeDirectory& directory) {
  constexpr std::uint32_t kOthersWrite = 0022;
  if ((directory.bundleMode & kOthersWrite) != 0) {
    return true;
  }
  for (const auto& entry : directory.entries) {
    if (entry.kind != Kind::link && (entry.mode & kOthersWrite) != 0) {
      return true;
    }
  }
  return false;
}

bool hasLinks(const codesign::CodeDirectory& directory) {
  for (const auto& entry : directory.entries) {
    if (entry.kind == Kind::link) {
      return true;
    }
  }
  return false;
}

void checkListing(const fs::path& bundle, const codesign::CodeDirectory& directory) {
  const auto bundleFd = codesign::openBundle(bundle);
  codesign::CodeDirectory listing;
  try {
    listing = codesign::listBundle(bundleFd.get(), directory.identifier);
  } catch (const std::system_error& error) {
    // The walk stops at the first of the two that it meets.
    const bool expected =
        (error.code() == codesign::CodeSigningError::linkLeavesBundle && hasLinks(directory)) ||
        (error.code() == codesign::CodeSigningError::writableByOthers && othersMayWrite(directory));
    if (!expected) {
      fault();
    }
    return;
  }
  if (othersMayWrite(directory)) {
    fault();
  }
  auto expected = directory;
  for (auto& entry : expected.entries) {
    if (entry.kind == Kind::file) {
      entry.value.clear();
    }
  }
  if (listing != expected) {
    fault();
  }
  codesign::FileHasher hasher(bundleFd.get());
  for (const auto& entry : listing.entries) {
    if (entry.kind != Kind::file || (entry.mode & 0400) == 0) {
      continue;
    }
    if (hasher.digestOf(entry) != sha256Of(bytesOf(entry.size))) {
      fault();
    }
    auto resized = entry;
    resized.size += 1;
    try {
      hasher.digestOf(resized);
      fault();
    } catch (const std::system_error& error) {
      if (error.code() != codesign::CodeSigningError::itemModified) {
        fault();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto directory = codesign::decodeCodeDirectory(text);
  if (!directory) {
    return 0;
  }
  if (codesign::encodeCodeDirectory(*directory) != text) {
    fault();
  }
  if (directory->entries.size() > kMaxEntries) {
    return 0;
  }
  for (const auto& entry : directory->entries) {
    if (entry.size > kMaxFileBytes) {
      return 0;
    }
  }
  static const Workspace workspace;
  const auto bundle = workspace.root / "Bundle.app";
  if (laidOut(bundle, *directory)) {
    checkListing(bundle, *directory);
  }
  fs::remove_all(bundle);
  return 0;
}
