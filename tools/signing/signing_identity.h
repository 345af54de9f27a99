// A signing identity: the leaf certificate that signs, its private key, and the certificates
// between the leaf and its root (the root may be among them), all read from PEM files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "signing/openssl_handles.h"

namespace varnello::signing {

struct SigningIdentity {
  X509Handle certificate;
  EvpPkeyHandle privateKey;
  // Embedded in every signature after the leaf, in this order.
  std::vector<X509Handle> chain;
};

// Reads the leaf certificate (the first certificate in `certificatePem`), the private key in
// `keyPem` (unencrypted PEM) and every certificate in `chainPem` (none when the path is empty).
// Throws SigningError: fileUnreadable, malformedCertificate, malformedKey, or keyMismatch when
// the key is not the leaf's. Blocks (file reads); any thread.
SigningIdentity loadSigningIdentity(const std::filesystem::path& certificatePem,
                                    const std::filesystem::path& keyPem,
                                    const std::filesystem::path& chainPem);

// Every certificate in the PEM file at `path`, in file order; none for a file without any.
// Throws SigningError::fileUnreadable or malformedCertificate.
std::vector<X509Handle> readCertificates(const std::filesystem::path& path);
// Every certificate in the PEM text `pem`, in order; `source` names it in a malformedCertificate
// error.
std::vector<X509Handle> readCertificatesFromText(std::string_view pem, const std::string& source);

}  // namespace varnello::signing
