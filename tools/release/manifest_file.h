// Reading a release's manifest file exactly as the installer will load it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manifest/bootstrap_manifest.h"

namespace varnello::release {

// The first rule of the installer's manifest validation that `manifest` breaks, in words naming
// the value ("payloadURL must be https, not http"); nothing when validate() accepts it and the
// transfer library reads payloadURL as the installer does (download/url_reading.h).
std::optional<std::string> brokenManifestRule(const BootstrapManifest& manifest);

// The manifest in the file at `path`, decoded and validated with the installer's own code, with
// installedAppCDHash present. Throws ReleaseError::refusedInput saying what the installer would
// refuse (the rule it breaks, or that it is the build's placeholder with all-zero hashes), and the
// file manager's errors when the file cannot be read. Blocks.
BootstrapManifest loadInstallerManifest(const std::filesystem::path& path);

// Throws ReleaseError::refusedInput unless `prefix` is given exactly when `manifest` embeds a
// prefix, with exactly embeddedPackageBytes bytes. Blocks.
void requireMatchingPrefix(const BootstrapManifest& manifest,
                           const std::optional<std::filesystem::path>& prefix);

}  // namespace varnello::release
