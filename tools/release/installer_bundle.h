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
// are those of this build, and the release is checked offline as that installer will check it
// (release_folder.h), so a bundled release is one that installer accepts.
#pragma once

#include <filesystem>

#include "release/installer_checks.h"

namespace varnello::release {

struct BundleRequest {
  // The folder that `release` wrote: Payload.json, PackageBase.bin (when it embeds one) and
  // Published.bin.
  std::filesystem::path releaseFolder;
  // Created with its parents when missing; the bundle must not exist in it yet, and an existing
  // one is left as it is.
  std::filesystem::path outputFolder;
};

// Checks that `builtBundle` (the build's own installer bundle, see build_layout.h) holds its
// installer and that the release passes checkReleaseFolder with `utilities` (the ones that
// installer carries); then copies `builtBundle` into the output folder with the release's
// manifest and prefix and returns the new bundle's path. Throws ReleaseError::refusedInput (also
// when `builtBundle` holds no installer) or checkFailed before anything is written, and the file
// errors (a partly laid out bundle is removed). Blocks.
std::filesystem::path layOutInstallerBundle(const BundleRequest& request,
                                            const std::filesystem::path& builtBundle,
                                            const InstallerUtilities& utilities);

}  // namespace varnello::release
