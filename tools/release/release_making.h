// Making a release from a signed package: the manifest, the embedded prefix and the file to
// publish (release_files.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "manifest/bootstrap_manifest.h"

namespace varnello::release {

// The code-directory hash (40 lower-case hex digits) of a signed app bundle; throws when the
// bundle carries no signature.
using CodeDirectoryHash = std::function<std::string(const std::filesystem::path& bundle)>;

struct ReleaseRequest {
  std::filesystem::path package;
  // The HTTPS address the published file will have.
  std::string payloadURL;
  // How many leading package bytes the installer bundle carries; none: the whole package is
  // downloaded.
  std::optional<std::int64_t> embeddedPackageBytes;
  // Created with its parents when missing; none of the release's files may exist in it yet.
  std::filesystem::path outputFolder;
};

// Reads the version, the build and the code-directory hash of the app inside `request.package`
// (expanded into a private temporary folder that is removed again), streams the package once for
// its size and digest, and writes the manifest, the prefix and the published file. The manifest
// is read back and checked with the installer's own decoding and validate() before the other
// files are written. Returns that manifest. Throws ReleaseError::refusedInput naming what is
// wrong (no app in the package, no version, a URL or size the installer would refuse, an
// existing output file), and the package and file errors. Blocks.
BootstrapManifest makeRelease(const ReleaseRequest& request, const CodeDirectoryHash& cdhashOf);

}  // namespace varnello::release
