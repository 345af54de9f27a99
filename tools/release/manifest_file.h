// Reading a release's manifest file exactly as the installer will load it.
#pragma once

#include <filesystem>
#include <optional>

#include "manifest/bootstrap_manifest.h"

namespace varnello::release {

// The manifest in the file at `path`, decoded and validated with the installer's own code, with
// installedAppCDHash present. Throws ReleaseError::refusedInput saying what the installer would
// refuse, and the file manager's errors when the file cannot be read. Blocks.
BootstrapManifest loadInstallerManifest(const std::filesystem::path& path);

// Throws ReleaseError::refusedInput unless `prefix` is given exactly when `manifest` embeds a
// prefix, with exactly embeddedPackageBytes bytes. Blocks.
void requireMatchingPrefix(const BootstrapManifest& manifest,
                           const std::optional<std::filesystem::path>& prefix);

}  // namespace varnello::release
