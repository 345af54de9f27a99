// Signing a bundle and judging its signature. A bundle's signature is the folder
// Contents/_CodeSignature holding exactly two files: CodeDirectory (the canonical code directory
// of everything else in the bundle) and CodeSignature (a detached CMS signature of CodeDirectory,
// DER, with the signer's chain embedded). Everything blocks (reads every file of the bundle);
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "signing/cms_signature.h"
#include "signing/signing_identity.h"
#include "signing/trust_anchors.h"

namespace varnello::codesign {

// Signs the bundle at `bundle` as `identifier`, or as the CFBundleIdentifier of its
// Contents/Info.plist when none is given, and returns its cdhash (40 lower-case hex digits).
// Writes the two signature files (each replaced atomically), creating the signature folder when
// missing. Throws CodeSigningError: notABundle, noIdentifier, writableByOthers (naming the first
// item, the signature folder included, that its group or others may write, with the bundle's
// path and the chmod command that makes the bundle its owner's alone),
// ownedByAnotherAccount (naming the first item owned by neither this process's user nor root),
// linkLeavesBundle,
// unsupportedItem (also for a signature folder that is not a folder or holds anything else, and
// for a folder that its owner may not read, write and search, which no installation keeps),
// ioFailure; and SigningError::cryptoFailure. A failure leaves the bundle's own files untouched.
std::string signBundle(const std::filesystem::path& bundle,
                       const signing::SigningIdentity& identity,
                       const std::optional<std::string>& identifier = std::nullopt);

// What the stored signature of a bundle says, without judging the bundle's contents.
struct SignatureDescription {
  std::string identifier;
  std::string cdhash;
  // The signature's check against the anchors it was read with, chain leaf first.
  signing::SignatureCheck signature;
};

// Reads and checks the stored signature of the bundle at `bundle`: the signature folder, a
// well-formed code directory, and a CMS signature that verifies over it (its chain is judged
// against `trustAnchors`; an untrusted chain is reported, not refused). Throws CodeSigningError
// notABundle, notSigned, signatureBroken, writableByOthers or ownedByAnotherAccount (the signature
// folder or one of its files), unsupportedItem or ioFailure.
SignatureDescription readSignature(const std::filesystem::path& bundle,
                                   const signing::TrustAnchors& trustAnchors);

// The verdict on a whole bundle: its stored signature as readSignature reads it, then every item
// of the bundle against the code directory. `error` is empty when the bundle is intact; otherwise
// a CodeSigningError with `diagnosis` naming the first item at fault (escaped).
struct BundleVerification {
  std::error_code error;
  std::string diagnosis;
  // Filled once the stored signature has been read.
  std::optional<SignatureDescription> description;
};

// Never throws for anything found in the bundle; throws only std::bad_alloc.
BundleVerification verifyBundle(const std::filesystem::path& bundle,
                                const signing::TrustAnchors& trustAnchors);

}  // namespace varnello::codesign
