// Test signing identities for demos and tests only: a self-signed root and the two Developer ID
// leaves it issues for a team. Nothing here is meant for a real release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "signing/openssl_handles.h"
#include "signing/signing_identity.h"

namespace varnello::signing {

// Marker extensions of the two Developer ID leaves.
inline constexpr std::string_view kApplicationMarkerOid = "1.2.840.113635.100.6.1.13";
inline constexpr std::string_view kInstallerMarkerOid = "1.2.840.113635.100.6.1.14";

// File names inside the folder that createTestIdentity fills. The root certificate is also the
// trust-anchor file to configure; every *.key file is an unencrypted PEM key with mode 0600.
inline constexpr std::string_view kRootCertificateFile = "root.pem";
inline constexpr std::string_view kRootKeyFile = "root.key";
inline constexpr std::string_view kApplicationCertificateFile = "application.pem";
inline constexpr std::string_view kApplicationKeyFile = "application.key";
inline constexpr std::string_view kInstallerCertificateFile = "installer.pem";
inline constexpr std::string_view kInstallerKeyFile = "installer.key";
// The certificates between each leaf and the root, the root included (here: only the root).
inline constexpr std::string_view kChainFile = "chain.pem";

// A certificate with its private key.
struct IssuedCertificate {
  X509Handle certificate;
  EvpPkeyHandle privateKey;
};

// What a leaf certificate says.
struct LeafRequest {
  std::string commonName;
  // Subject organisational unit: the team identifier.
  std::string organisationalUnit;
  // Subject organisation.
  std::string organisation;
  // Dotted OID of the marker extension to carry (non-critical), or none.
  std::optional<std::string> markerOid;
};

// "Developer ID Application: <organisation> (<team>)" and the installer counterpart.
std::string applicationCommonName(std::string_view organisation, std::string_view team);
std::string installerCommonName(std::string_view organisation, std::string_view team);

// A new self-signed CA certificate named `commonName` with a fresh P-256 key, valid from one day
// ago for ten years. Throws SigningError::cryptoFailure.
IssuedCertificate makeRootCertificate(std::string_view commonName);

// A new leaf certificate (code signing, not a CA) issued by `issuer`, with a fresh P-256 key and
// the same validity. Throws SigningError::cryptoFailure.
IssuedCertificate issueLeafCertificate(const IssuedCertificate& issuer, const LeafRequest& request);

// The two Developer ID leaves for `team` (subject OU) and `organisation`, issued by a new root,
// written into `folder` (created with its parents when missing) under the file names above.
// Nothing is ever replaced: SigningError::identityExists when any of those names exists, and a
// file that appears meanwhile fails its write. Throws also SigningError::fileUnwritable or
// cryptoFailure; files written before a failure stay. Blocks; any thread.
void createTestIdentity(const std::filesystem::path& folder,
                        std::string_view team,
                        std::string_view organisation);

// The identity that signs apps (application.pem, application.key, chain.pem) or packages
// (installer.pem, installer.key, chain.pem) out of a folder made by createTestIdentity.
SigningIdentity loadApplicationIdentity(const std::filesystem::path& folder);
SigningIdentity loadInstallerIdentity(const std::filesystem::path& folder);

// Writes `certificate` as PEM to `path` (mode 0644), replacing it.
void writeCertificatePem(const std::filesystem::path& path, X509* certificate);
// Writes `key` as unencrypted PEM to `path`, created with mode 0600 (an existing file is
// replaced, never written through).
void writePrivateKeyPem(const std::filesystem::path& path, EVP_PKEY* key);

}  // namespace varnello::signing
