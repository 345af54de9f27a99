// Expanding a package's archive into a new folder, confined to that folder.
//
// The folder is created by the expansion and must not exist. Every entry is placed relative to
// it through descriptors, one path component at a time, never following a symbolic link, so that
// nothing is ever written outside it: an absolute path, a ".." component, a path that passes
// through a symbolic link or a file, an entry that would replace an earlier one, a hard link to
// anything but a regular file expanded before, and any entry that is not a folder, a regular
// file or a symbolic link are refused. Symbolic links are kept as links with their target text
// as it stands; nothing follows them here, and a link whose target leads out of the folder (once
// every entry is in place) is refused. Files keep their permission bits without set-user-ID,
// set-group-ID and sticky bits, and their modification time; folders keep theirs, always with
// read, write and search for the owner, so that the expansion can be removed again. A folder or
// file that the archive lists as writable by its group or others is refused, so nothing that the
// expansion creates is (the folders it implies are 0755, whatever the umask). Owners are not set.
// Sparse files are refused (a package is written without them), and an expansion may create only so
// many items and write only so many file bytes (ExpansionLimits), so that a small package cannot
// fill a disk or its inodes. On any failure the folder is removed again with everything in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace varnello::pkgutil {

// Supplies archive bytes: fills `buffer` from `offset` on and returns how many, 0 at the end.
// May throw; the expansion then fails with that error.
using ArchiveBytes = std::function<std::size_t(std::int64_t offset, std::span<std::byte> buffer)>;

// Supplies archive bytes in pieces of the source's own: the next bytes in order, valid until the
// next call; empty at the end. May throw; the expansion then fails with that error.
using ArchivePieces = std::function<std::span<const std::byte>()>;

// What one expansion may create: items (folders, files and links, the folders that entries imply
// included) and bytes of regular files, both counted as the archive declares them, before any
// byte of an entry is written.
struct ExpansionLimits {
  std::int64_t items = 0;
  std::int64_t fileBytes = 0;
  // The most disk room that a file is given before its bytes arrive (the archive's size): a file
  // that says it is longer than it is then holds no more room than the archive already does.
  std::int64_t reservedBytes = 0;
};

// Far beyond a real app (a few thousand items; its files compress by a small factor at most),
// well below what fills a disk: at most this many items, and file bytes of this factor times the
// archive's size (never less than the floor, so that small packages of small apps expand).
inline constexpr std::int64_t kMaximumExpansionItems = 100'000;
inline constexpr std::int64_t kMaximumExpansionFactor = 64;
inline constexpr std::int64_t kMinimumExpansionFileBytes = std::int64_t{16} << 20;

// The limits for an archive of `archiveBytes` bytes.
ExpansionLimits expansionLimitsFor(std::int64_t archiveBytes) noexcept;

// Expands the zstd-compressed pax archive that `source` supplies into `destination`, whose parent
// must exist, within `limits`. Throws PackageError::destinationExists when anything is at
// `destination` (it is left alone), PackageError::malformedArchive, PackageError::unsafeEntry
// (naming the entry; a sparse file or one writable by others among them),
// PackageError::exceedsLimits, the POSIX errors of the file system calls, and what `source` throws.
// Blocks; any thread.
void expandArchive(const ArchiveBytes& source,
                   const std::filesystem::path& destination,
                   const ExpansionLimits& limits);
// The same for a source that hands out its own pieces, which the archive reader then reads in
// place rather than through a copy.
void expandArchive(const ArchivePieces& source,
                   const std::filesystem::path& destination,
                   const ExpansionLimits& limits);

// Expands the archive of the package at `package` into `destination`, as above, within the
// limits for the size of its archive; the signature is not judged here. Also throws
// PackageError::notAPackage and the file manager's errors.
void expandPackage(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace varnello::pkgutil
