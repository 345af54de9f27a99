// The root certificates a signature check trusts. A shipped utility carries them compiled in, as
// a system carries its root certificates; tests and the maker's own checks may name a PEM file.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "signing/openssl_handles.h"

namespace varnello::signing {

class TrustAnchors {
 public:
  // Trusts nothing.
  TrustAnchors() = default;
  // The certificates of the PEM file at `file`, read when they are asked for; an empty path
  // trusts nothing.
  template <class Path>
  requires std::constructible_from<std::filesystem::path, const Path&> TrustAnchors(
      const Path& file)
      : file_(file) {}  // NOLINT: a path stands for its anchors

  // The certificates in the PEM text `pem` (empty: none).
  static TrustAnchors fromText(std::string_view pem);

  // The anchors in order. Throws SigningError::fileUnreadable or malformedCertificate. Blocks
  // when they come from a file; any thread.
  std::vector<X509Handle> certificates() const;

 private:
  std::filesystem::path file_;
  std::string text_;
};

}  // namespace varnello::signing
