// The byte layout of a package, and how a reader finds its parts without trusting any of them.
//
// A package is three parts, back to back:
//
//   offset 0      archive     A bytes: a zstd-compressed pax (POSIX tar) archive, written and read
//                             with libarchive, whose entries are rooted at "Payload/"; the app
//                             bundle lies at "Payload/Applications/Varnello.app".
//   offset A      signature   S bytes: DER of a detached CMS SignedData (SHA-256) by the installer
//                             certificate, with its chain embedded; S is 0 for an unsigned package.
//   offset A + S  trailer     16 bytes: the magic "VRNLPKG1", then A as an unsigned 64-bit
//                             big-endian integer.
//
// The signed content is the archive followed by the trailer: every byte of the package except the
// signature itself. A reader works from the end: it reads the last 16 bytes, requires the magic,
// A <= size - 16 and S = size - 16 - A <= kMaximumSignatureBytes, and takes the signature from
// between. Nothing read there is believed: A only says where to look, and the signature check
// covers A (in the trailer) and every archive byte, so a changed A, a moved boundary or a changed
// archive byte makes the signature fail. The archive is never parsed before --check-signature has
// judged it, and --expand-full reads the archive region alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnello::pkgutil {

inline constexpr std::array<char, 8> kTrailerMagic{'V', 'R', 'N', 'L', 'P', 'K', 'G', '1'};
inline constexpr std::int64_t kTrailerBytes = 16;
// Far above a signature with a chain of a few certificates; a bound on what is read into memory.
inline constexpr std::int64_t kMaximumSignatureBytes = 1024 * 1024;

// Where the parts of one package lie, as its trailer says.
struct PackageLayout {
  std::int64_t archiveBytes = 0;    // A
  std::int64_t signatureBytes = 0;  // S
  std::array<std::byte, kTrailerBytes> trailer{};

  std::int64_t signatureOffset() const noexcept { return archiveBytes; }
};

// The trailer that records `archiveBytes`.
std::array<std::byte, kTrailerBytes> makeTrailer(std::int64_t archiveBytes) noexcept;

// The layout of a package of `packageBytes` bytes whose last 16 bytes are `trailer`. Throws
// PackageError::notAPackage when the magic is missing or the sizes do not fit.
PackageLayout parseTrailer(const std::array<std::byte, kTrailerBytes>& trailer,
                           std::int64_t packageBytes);

}  // namespace varnello::pkgutil
