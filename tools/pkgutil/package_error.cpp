/*
 * Gives package error codes their own std::error_category, so that a PackageError converts to a
 * std::error_code and travels inside a ToolError beside the caller's text.
 */
#include "pkgutil/package_error.h"

#include "pkgutil/error_text.h"

namespace varnello::pkgutil {
namespace {

class PackageCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "VarnelloPackage"; }
  std::string message(int code) const override {
    switch (static_cast<PackageError>(code)) {
      case PackageError::notAPackage:
        return "not a package";
      case PackageError::malformedArchive:
        return "malformed package archive";
      case PackageError::unsafeEntry:
        return "unsafe package entry";
      case PackageError::destinationExists:
        return "destination exists";
      case PackageError::unsupportedItem:
        return "item cannot be packaged";
      case PackageError::exceedsLimits:
        return "package expands beyond its limits";
    }
    // Reached for values outside the enum, since an error_code can hold any int: 7 gives "package
    // error 7".
    return "package error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& packageDomain() noexcept {
  // Categories compare by address, so every code must refer to this one instance or equal codes
  // would differ.
  static const PackageCategory category;
  return category;
}

std::error_code make_error_code(PackageError e) noexcept {
  return {static_cast<int>(e), packageDomain()};
}

void throwPackageError(PackageError code, const std::string& what) {
  throw ToolError(code, what);
}

}  // namespace varnello::pkgutil
