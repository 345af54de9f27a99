// The two version keys of an app bundle's information property list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello {

struct BundleVersions {
  // CFBundleShortVersionString, absent when missing or not a string.
  std::optional<std::string> shortVersion;
  // CFBundleVersion, absent when missing or not a string.
  std::optional<std::string> build;

  friend bool operator==(const BundleVersions&, const BundleVersions&) = default;
};

// The versions in the property list `contents`, XML or binary. Nothing when it cannot be parsed
// or its top level is not a dictionary. Never throws; any thread.
std::optional<BundleVersions> bundleVersionsFromPropertyList(std::string_view contents) noexcept;

// Reads "Contents/Info.plist" inside `bundle`, XML or binary. Nothing when the file cannot be
// read or parsed, or its top level is not a dictionary. Never throws; blocks; any thread.
std::optional<BundleVersions> readBundleVersions(const std::filesystem::path& bundle) noexcept;

}  // namespace varnello
