// A release folder as `release` writes it (release_files.h), judged without the network as the
// installer will judge what it downloads: the prefix and the published file must join into the
// package the manifest describes, and that package must pass the installer's checks.
#pragma once

#include <filesystem>
#include <optional>

#include "manifest/bootstrap_manifest.h"
#include "release/installer_checks.h"

namespace varnello::release {

struct ReleaseFolder {
  BootstrapManifest manifest;
  std::filesystem::path manifestFile;               // Payload.json
  std::optional<std::filesystem::path> prefixFile;  // PackageBase.bin, when the manifest embeds one
  std::filesystem::path publishedFile;              // Published.bin
};

// Reads the release in `folder` and checks it as the installer will: the manifest as it loads it
// (the build's placeholder refused by name), the prefix there exactly when the manifest embeds
// one, the published file of the size the download expects, and prefix and published file joined
// (in a private temporary folder that is removed again) through checkAssembledPackage. Returns the
// release. Throws ReleaseError::refusedInput for files that are missing or do not fit the
// manifest, ReleaseError::checkFailed naming the installer's check that fails, and the file
// manager's errors. Blocks.
ReleaseFolder checkReleaseFolder(const std::filesystem::path& folder,
                                 const InstallerUtilities& utilities);

}  // namespace varnello::release
