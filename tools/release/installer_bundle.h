// Laying out the installer bundle a maker hands to users: a copy of the installer bundle of the
// release tool's own build (its executable, its transfer module, Info.plist, the utilities it
// carries in Contents/Helpers, icon and translations) with the release's manifest and prefix:
//
//   Install <display name>.app/Contents/MacOS/<the installer executable>
//   Install <display name>.app/Contents/Frameworks/varnello-transfer.so
//   Install <display name>.app/Contents/Helpers/…                 (as the build carries them)
//   Install <display name>.app/Contents/Info.plist
//   Install <display name>.app/Contents/Resources/Payload.json
//   Install <display name>.app/Contents/Resources/PackageBase.bin  (when the manifest embeds one)
//
// Nothing else can be bundled: the installer, its utilities and the identity it checks against
// are those of this build, so a bundled release is one that installer accepts.
#pragma once

#include <filesystem>
#include <optional>

namespace varnello::release {

struct BundleRequest {
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> prefix;
  // Created with its parents when missing; the bundle must not exist in it yet.
  std::filesystem::path outputFolder;
};

// Checks that the installer would accept the manifest (it decodes, validates and has
// installedAppCDHash) and that the prefix is given exactly when the manifest embeds one, with
// exactly embeddedPackageBytes bytes; then copies `builtBundle` (the build's own installer
// bundle, see build_layout.h) into the output folder with the manifest and prefix and returns the
// new bundle's path. Throws ReleaseError::refusedInput (also when `builtBundle` holds no
// installer), and the file errors (a partly laid out bundle is removed). Blocks.
std::filesystem::path layOutInstallerBundle(const BundleRequest& request,
                                            const std::filesystem::path& builtBundle);

}  // namespace varnello::release
