// Checking a published release as the installer will: download the published file from the
// manifest's URL with the installer's own download code, join it with the embedded prefix with
// the installer's own assembly, and verify size, digest and signature with the installer's own
// verification and the package utility it is built with.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace varnello::release {

struct CheckRequest {
  // The manifest to check (Payload.json) and the prefix it embeds (PackageBase.bin), required
  // exactly when the manifest has embeddedPackageBytes.
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> prefix;
  // The package utility whose report is judged and the code-signing utility that judges the app,
  // the installer's own by default.
  std::filesystem::path packageUtility;
  std::filesystem::path codeSigningUtility;
  // The installer's proxy helper, with which the proxy is found as the installer finds it.
  std::filesystem::path proxyHelper;
  // Certificate authorities trusted besides the system's: a PEM file (a local test server) and
  // PEM text compiled into the build (static storage; empty: none).
  std::optional<std::filesystem::path> certificateAuthorities;
  std::string_view builtInCertificateAuthorities;
  // The User-Agent the installer sends, so that a host that judges it answers as it will answer
  // the installer.
  std::string userAgent;
  // Receives one progress line, rewritten in place, while the download runs, and a line when the
  // checks after it begin; none: no progress.
  std::ostream* progress = nullptr;
};

// What the check found out besides the release's soundness.
struct CheckReport {
  // The proxy that the download went through, found as the installer finds it: its URL and what
  // named it ("http://proxy.example:3128 (https_proxy)"), or "direct", with what chose that when
  // something did ("direct (no_proxy)").
  std::string proxy;
};

// Runs every check the installer runs, in its order, in a private temporary folder that is
// removed again: the download (the server's status), the size (expected and served), the digest,
// the package's signature, and the app it holds, expanded and judged as the installer judges it
// (signature, identifier, team, pinned cdhash, version and build). Throws ReleaseError::checkFailed
// whose what() says plainly which check failed and with which values; ReleaseError::refusedInput
// when the manifest or the prefix cannot be read. Blocks; call it on a thread that has started no
// other thread before the transfer library was set up (download/transfer_library.h).
CheckReport checkRelease(const CheckRequest& request);

}  // namespace varnello::release
