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
// read, write and search for the owner, so that the expansion can be removed again. Owners are
// not set. On any failure the folder is removed again with everything in it.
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

// Expands the gzip-compressed pax archive that `source` supplies into `destination`, whose parent
// must exist. Throws PackageError::destinationExists when anything is at `destination` (it is
// left alone), PackageError::malformedArchive, PackageError::unsafeEntry (naming the entry), the
// POSIX errors of the file system calls, and what `source` throws. Blocks; any thread.
void expandArchive(const ArchiveBytes& source, const std::filesystem::path& destination);

// Expands the archive of the package at `package` into `destination`, as above; the signature is
// not judged here. Also throws PackageError::notAPackage and the file manager's errors.
void expandPackage(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace varnello::pkgutil
