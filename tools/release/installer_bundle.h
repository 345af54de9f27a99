// Laying out the installer bundle around the installer executable:
//
//   Install Varnello Basic.app/Contents/MacOS/<the executable's file name>
//   Install Varnello Basic.app/Contents/Info.plist
//   Install Varnello Basic.app/Contents/Resources/Payload.json
//   Install Varnello Basic.app/Contents/Resources/PackageBase.bin   (when the manifest embeds one)
//
// When the executable sits in a bundle already (…/X.app/Contents/MacOS/<exe>, as the build lays
// it out), that bundle's Info.plist and its other resources (icon, translations) are carried
// over and only the manifest and the prefix are replaced; otherwise an Info.plist naming the
// executable is written.
#pragma once

#include <filesystem>
#include <optional>

namespace varnello::release {

inline constexpr std::string_view kInstallerBundleName = "Install Varnello Basic.app";

struct BundleRequest {
  std::filesystem::path installer;
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> prefix;
  // Created with its parents when missing; the bundle must not exist in it yet.
  std::filesystem::path outputFolder;
};

// Checks that the installer would accept the manifest (it decodes, validates and has
// installedAppCDHash) and that the prefix is given exactly when the manifest embeds one, with
// exactly embeddedPackageBytes bytes; then lays out the bundle and returns its path. Throws
// ReleaseError::refusedInput, and the file errors (a partly laid out bundle is removed). Blocks.
std::filesystem::path layOutInstallerBundle(const BundleRequest& request);

}  // namespace varnello::release
