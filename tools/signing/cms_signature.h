// Detached CMS (PKCS#7) signatures: signing bytes with an identity, and checking a signature
// over bytes against trust anchors, with what the signer's chain says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/signing_identity.h"
#include "signing/trust_anchors.h"

namespace varnello::signing {

// Supplies content in pieces: fills up to `size` bytes at `buffer` and returns how many it wrote,
// 0 at the end. May throw; the exception leaves the signing or checking call unchanged.
using ContentSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// DER of a detached CMS SignedData over `content` (SHA-256), signed by `identity`, with its leaf
// and chain embedded and the signing time as a signed attribute. Throws
// SigningError::cryptoFailure. Any thread.
std::string signDetached(std::string_view content, const SigningIdentity& identity);
std::string signDetached(const ContentSource& content, const SigningIdentity& identity);

enum class SignatureStatus {
  // Verifies over the content and the signer's chain reaches a trusted anchor.
  valid,
  // Verifies over the content, but the chain does not reach a trusted anchor (or is expired or
  // otherwise refused by chain validation).
  untrustedChain,
  // Present, but malformed, not over this content, or not signed by the certificate it names.
  broken,
  // No signature at all (empty signature bytes).
  missing,
};

// One certificate of a signer's chain.
struct CertificateSummary {
  // Subject common name, organisational unit and organisation; empty when the subject has none.
  std::string commonName;
  std::string organisationalUnit;
  std::string organisation;
  // SHA-256 of the certificate's DER.
  std::array<std::uint8_t, 32> sha256Fingerprint{};
  // Dotted OIDs of every extension the certificate carries.
  std::vector<std::string> extensionOids;

  bool carriesExtension(std::string_view dottedOid) const;
};

// What `certificate` says of itself. Throws std::bad_alloc. Any thread.
CertificateSummary summariseCertificate(X509* certificate);

struct SignatureCheck {
  SignatureStatus status = SignatureStatus::missing;
  // The signer's chain, leaf first: the validated chain up to the anchor when valid, otherwise
  // the leaf followed by the certificates embedded in the signature that lead towards a root.
  // Empty for a missing signature and for a broken one whose signer cannot be found.
  std::vector<CertificateSummary> chain;
};

// Checks the detached CMS signature `signatureDer` over `content` against `trustAnchors`: none,
// an unreadable or malformed source of them trusts nothing, so no signature is valid. Exactly one
// signer is accepted. Never throws for anything in the signature; throws only what `content` throws
// and std::bad_alloc. Blocks while reading content (and anchors from a file); any thread.
SignatureCheck verifyDetached(std::string_view content,
                              std::string_view signatureDer,
                              const TrustAnchors& trustAnchors);
SignatureCheck verifyDetached(const ContentSource& content,
                              std::string_view signatureDer,
                              const TrustAnchors& trustAnchors);

// Upper-case hex of `fingerprint`, two digits per byte, with `separator` between bytes (none by
// default): "AB CD …" with a space.
std::string hexFingerprint(const std::array<std::uint8_t, 32>& fingerprint,
                           std::string_view separator = {});

}  // namespace varnello::signing
