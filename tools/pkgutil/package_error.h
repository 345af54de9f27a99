// Errors of the package utility: a std::system_error in packageDomain() with one of these codes
// and a what() that names the item concerned. A failed system call travels as a POSIX-domain
// error of its own (platform/file_errors.h), not as one of these.
#pragma once

#include <string>
#include <system_error>

namespace varnello::pkgutil {

enum class PackageError : int {
  // The file has no package trailer, or its sizes do not fit the file.
  notAPackage = 1,
  // The archive region cannot be read as the package's archive format.
  malformedArchive,
  // An archive entry would land outside the destination, write through a link, replace an item
  // or is of a kind a package may not hold.
  unsafeEntry,
  // The expansion folder exists already.
  destinationExists,
  // An item of the app bundle to package cannot be put into a package.
  unsupportedItem,
  // The archive's entries would create more items or file bytes than an expansion may.
  exceedsLimits,
};

const std::error_category& packageDomain() noexcept;
std::error_code make_error_code(PackageError e) noexcept;

// Throws `code` with `what`.
[[noreturn]] void throwPackageError(PackageError code, const std::string& what);

}  // namespace varnello::pkgutil

template <>
struct std::is_error_code_enum<varnello::pkgutil::PackageError> : std::true_type {};
