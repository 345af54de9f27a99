#include "placement/info_plist.h"

#include "platform/info_dictionary.h"

namespace varnello {
namespace {

constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
constexpr std::string_view kVersionKey = "CFBundleVersion";

}  // namespace

std::optional<BundleVersions> readBundleVersions(const std::filesystem::path& bundle) noexcept {
  try {
    const auto strings = platform::readInfoStrings(bundle, {kShortVersionKey, kVersionKey});
    if (!strings) {
      return std::nullopt;
    }
    return BundleVersions{
        .shortVersion = platform::infoString(*strings, kShortVersionKey),
        .build = platform::infoString(*strings, kVersionKey),
    };
  } catch (...) {
    // Copying a string can only fail for want of memory; that too is a bundle not judged.
    return std::nullopt;
  }
}

}  // namespace varnello
