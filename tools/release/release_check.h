// Checking a published release as the installer will: download the published file from the
// manifest's URL with the installer's own download code, join it with the embedded prefix with
// the installer's own assembly, and verify size, digest and signature with the installer's own
// verification and the package utility it is built with.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace varnello::release {

struct CheckRequest {
  // The manifest to check (Payload.json) and the prefix it embeds (PackageBase.bin), required
  // exactly when the manifest has embeddedPackageBytes.
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> prefix;
  // The package utility whose report is judged; the installer's own by default.
  std::filesystem::path packageUtility;
  // Certificate authorities trusted besides the system's, for a local test server.
  std::optional<std::filesystem::path> certificateAuthorities;
  // Receives one progress line, rewritten in place, while the download runs; none: no progress.
  std::ostream* progress = nullptr;
};

// Runs every check the installer runs, in its order, in a private temporary folder that is
// removed again. Throws ReleaseError::checkFailed whose what() says plainly which check failed
// and with which values: the manifest, the prefix, the download, the size, the digest or the
// signature; ReleaseError::refusedInput when the manifest or the prefix cannot be read. Blocks;
// call it on a thread that has started no other thread before the transfer library was set up
// (download/transfer_library.h).
void checkRelease(const CheckRequest& request);

}  // namespace varnello::release
