/*
 * Explains in one sentence why a signer or a signed package would be refused. Both entry points
 * apply the same two tests in the same order: first what the certificate itself says, then whether
 * its chain is trusted. For an identity, trust is found out by signing a throwaway package and
 * letting the package utility judge it. For a package the utility has already refused, the signer
 * is read from the file, and if its names are in order, trust is the reason given.
 */
#include "release/installer_signer.h"

#include <system_error>

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "pkgutil/package_file.h"
#include "pkgutil/package_writer.h"
#include "platform/file_manager.h"
#include "release/scratch_folder.h"
#include "release/signer_description.h"
#include "signing/cms_signature.h"
#include "verify/package_signature.h"

namespace varnello::release {
namespace {

using Signer = signing::CertificateSummary;

// The rule that a signer breaks which can be read from its certificate alone, or nothing.
std::optional<std::string> brokenNameRule(const Signer& signer) {
  const std::string team(build::kTeamIdentifier);
  if (signer.organisationalUnit != team) {
    return "the installer identity " + describedSigner(signer) + " is not of this build's team " +
           team;
  }
  // Both ends of the name must match: with team ABCDE12345, "Developer ID Installer: Example
  // (ABCDE12345)" passes, while "Developer ID Application: Example (ABCDE12345)" is refused for
  // its start.
  if (!signer.commonName.starts_with("Developer ID Installer: ") ||
      !signer.commonName.ends_with(" (" + team + ")")) {
    return "the installer identity " + describedSigner(signer) +
           " is no Developer ID Installer certificate: its common name must read \"Developer ID "
           "Installer: <organisation> (" +
           team + ")\"";
  }
  return std::nullopt;
}

std::string untrusted(const Signer& signer, const std::filesystem::path& packageUtility) {
  return "the installer identity " + describedSigner(signer) + " is not trusted by this build's " +
         packageUtility.string() +
         ": its chain does not reach a root this build trusts (VARNELLO_TOOL_TRUST_ANCHORS), or "
         "it may not sign installer packages";
}

}  // namespace

std::optional<std::string> installerIdentityRefusal(const signing::SigningIdentity& signer,
                                                    const std::filesystem::path& packageUtility) {
  const auto who = signing::summariseCertificate(signer.certificate.get());
  if (auto rule = brokenNameRule(who)) {
    return rule;
  }
  // The utility's verdict on a package this identity signs is its verdict on every one.
  const ScratchFolder scratch("varnello-release-signer-");
  const auto app = scratch / "Probe.app";
  platform::FileManager::createDirectory(app / "Contents", 0755, true);
  const auto package = scratch / "Probe.pkg";
  // Stays outside the try, so a failure to write or sign the probe reaches the caller as its own
  // error and is not reported as missing trust.
  pkgutil::writePackage(app, package, &signer);
  try {
    checkPackageSignature(packageUtility, package);
  } catch (const std::system_error&) {
    return untrusted(who, packageUtility);
  }
  return std::nullopt;
}

std::string packageSignatureRefusal(const std::filesystem::path& package,
                                    const std::filesystem::path& packageUtility) {
  signing::SignatureCheck check;
  try {
    auto file = pkgutil::PackageFile::open(package);
    const auto signature = file.signature();
    // Read without trusting any root, so that the signer is named whoever issued it.
    check = signing::verifyDetached(file.signedContent(), signature, signing::TrustAnchors());
  } catch (const std::exception& error) {
    return "the package cannot be read: " + cli::describeError(error);
  }
  if (check.status == signing::SignatureStatus::missing) {
    return "the package is not signed (sign it with package)";
  }
  // Any other status goes on, since a lack of trust is expected when no roots are given. The
  // empty-chain test keeps front() below from reading an empty list.
  if (check.status == signing::SignatureStatus::broken || check.chain.empty()) {
    return "the package's signature does not verify over its contents";
  }
  const auto& who = check.chain.front();
  return brokenNameRule(who).value_or(untrusted(who, packageUtility));
}

}  // namespace varnello::release
