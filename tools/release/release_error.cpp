/*
 * Gives the tool's error codes a category of their own and throws them with a ready sentence:
 * make_error_code() pairs a code with releaseDomain(), and throwReleaseError() is the one place
 * here that throws.
 */
#include "release/release_error.h"

#include "pkgutil/error_text.h"

namespace varnello::release {
namespace {

class ReleaseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "VarnelloRelease"; }
  std::string message(int code) const override {
    switch (static_cast<ReleaseError>(code)) {
      case ReleaseError::usage:
        return "unknown command line";
      case ReleaseError::refusedInput:
        return "input refused";
      case ReleaseError::checkFailed:
        return "release check failed";
    }
    return "release error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& releaseDomain() noexcept {
  // Categories are compared by address, so every code must refer to this single object.
  static const ReleaseCategory category;
  return category;
}

std::error_code make_error_code(ReleaseError e) noexcept {
  return {static_cast<int>(e), releaseDomain()};
}

void throwReleaseError(ReleaseError code, const std::string& what) {
  throw pkgutil::ToolError(code, what);
}

}  // namespace varnello::release
