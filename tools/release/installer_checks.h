// The checks that the installer runs on the assembled package once the download is done, run
// here without the network: size, digest and signature with the installer's own verification and
// the package utility it carries, then the app inside, expanded with that utility and judged as
// the installer judges it before placing it. `check` runs them on what the server serves,
// `bundle` on the release folder it lays out.
#pragma once

#include <filesystem>

#include "manifest/bootstrap_manifest.h"

namespace varnello::release {

// The installer's two utilities: the package utility whose report is judged and the code-signing
// utility that judges the app.
struct InstallerUtilities {
  std::filesystem::path packageUtility;
  std::filesystem::path codeSigningUtility;
};

// Checks `package` as the installer will: its size and SHA-256 digest against the manifest, its
// signature (a Developer ID Installer certificate of this build's team that the package utility
// trusts), and the app it holds (expanded into `expansion`, which must not exist and is left for
// the caller to remove): the information the installer reads from its Info.plist, its signature
// under the installer's requirement pinned to the manifest's cdhash, and its version and build.
// Never changes `package`. Throws ReleaseError::checkFailed whose what() names the check that
// failed and the values. Blocks.
void checkAssembledPackage(const BootstrapManifest& manifest,
                           const std::filesystem::path& package,
                           const std::filesystem::path& expansion,
                           const InstallerUtilities& utilities);

}  // namespace varnello::release
