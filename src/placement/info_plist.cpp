/*
 * Extracts the two version strings of an app bundle from property list bytes or from the bundle on
 * disk; both routes request the same keys and finish in versionsIn.
 */
#include "placement/info_plist.h"

#include "platform/file_manager.h"
#include "platform/info_dictionary.h"

namespace varnello {
namespace {

constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
constexpr std::string_view kVersionKey = "CFBundleVersion";

// A list without one of the keys still gives a result, with that field empty, so callers check the
// fields too.
std::optional<BundleVersions> versionsIn(const std::optional<platform::InfoStrings>& strings) {
  if (!strings) {
    return std::nullopt;
  }
  return BundleVersions{
      .shortVersion = platform::infoString(*strings, kShortVersionKey),
      .build = platform::infoString(*strings, kVersionKey),
  };
}

}  // namespace

std::optional<BundleVersions> bundleVersionsFromPropertyList(std::string_view contents) noexcept {
  try {
    return versionsIn(
        platform::infoStringsFromPropertyList(contents, {kShortVersionKey, kVersionKey}));
  } catch (...) {
    // Copying a string can only fail for want of memory; that too is a bundle not judged.
    return std::nullopt;
  }
}

std::optional<BundleVersions> readBundleVersions(const std::filesystem::path& bundle) noexcept {
  try {
    return versionsIn(platform::readInfoStrings(bundle, {kShortVersionKey, kVersionKey}));
  } catch (...) {
    // Escaping a noexcept function would end the process; as nothing, the failure makes matches
    // answer false.
    return std::nullopt;
  }
}

}  // namespace varnello
