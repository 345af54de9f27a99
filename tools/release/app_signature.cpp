#include "release/app_signature.h"

#include <string_view>

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "codesign/bundle_signature.h"
#include "codesign/codesign_error.h"
#include "codesign/requirement.h"
#include "placement/bootstrap_system_installer.h"
#include "platform/file_manager.h"
#include "release/scratch_folder.h"
#include "release/signer_description.h"

namespace varnello::release {
namespace {

std::string printable(std::string_view text) {
  return cli::printableText(text);
}

// The rule that `clause` (one of the installer's requirement clauses) states, with what the
// signature says instead. `signer` names who signed in the sentence ("the app's signer").
std::string brokenRule(const std::string& clause,
                       const codesign::SignatureDescription& signature,
                       const std::optional<std::string>& cdhash,
                       std::string_view signer) {
  const auto& chain = signature.signature.chain;
  const auto who =
      std::string(signer) + " " +
      (chain.empty() ? std::string("(no certificate)") : describedSigner(chain.front()));
  const std::string team(build::kTeamIdentifier);
  if (clause.starts_with("identifier")) {
    return "the app is signed as " + printable(signature.identifier) +
           "; this build installs only " + std::string(build::kTargetBundleIdentifier);
  }
  if (clause.starts_with("anchor")) {
    return who +
           " is not trusted by this build: its chain does not reach a root this build trusts "
           "(VARNELLO_TOOL_TRUST_ANCHORS)";
  }
  if (clause.starts_with("certificate leaf[subject.OU]")) {
    return who + " is not of this build's team " + team + "; sign with an identity of team " + team;
  }
  if (clause.starts_with("certificate leaf[field.")) {
    return who + " is no Developer ID Application certificate";
  }
  if (clause.starts_with("cdhash") && cdhash) {
    return "the app's cdhash is " + signature.cdhash + "; the manifest pins " + *cdhash;
  }
  return "the app's signature does not satisfy " + clause;
}

// Whether the code-signing utility at `utility`, with the roots compiled into it, finds `app`
// validly signed and satisfying `clause`.
bool utilitySatisfies(const std::filesystem::path& utility,
                      const std::filesystem::path& app,
                      const std::string& clause) {
  try {
    return BootstrapSystemInstaller::run(
               utility, {"--verify", "--deep", "--strict", "-R=" + clause, app.string()}) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> refusalOf(const std::filesystem::path& app,
                                     const std::filesystem::path& codeSigningUtility,
                                     const std::optional<std::string>& cdhash,
                                     std::string_view signer) {
  // Read here without trusting any root, so that a chain is reported whoever issued it; whether
  // it reaches a trusted root is the utility's to say, since the roots are compiled into it.
  const auto verdict = codesign::verifyBundle(app, signing::TrustAnchors());
  if (verdict.error == codesign::CodeSigningError::notSigned) {
    return "the app is not signed (sign it with sign-app)";
  }
  if (verdict.error) {
    return "the app's signature is not valid: " + verdict.diagnosis;
  }
  const auto& description = *verdict.description;
  const codesign::RequirementContext context{.identifier = description.identifier,
                                             .anchored = false,
                                             .chain = description.signature.chain,
                                             .cdhash = description.cdhash};
  const auto clauses = BootstrapSystemInstaller::requirementClauses(cdhash);
  // The rules the certificate itself breaks first: another team's identity comes with a root of
  // its own too, and its team is what the maker can act on.
  for (const auto& clause : clauses) {
    if (!clause.starts_with("anchor") &&
        !codesign::Requirement::parse(clause).isSatisfiedBy(context)) {
      return brokenRule(clause, description, cdhash, signer);
    }
  }
  for (const auto& clause : clauses) {
    if (clause.starts_with("anchor") && !utilitySatisfies(codeSigningUtility, app, clause)) {
      return brokenRule(clause, description, cdhash, signer);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> appSignatureRefusal(const std::filesystem::path& app,
                                               const std::filesystem::path& codeSigningUtility,
                                               const std::optional<std::string>& cdhash) {
  return refusalOf(app, codeSigningUtility, cdhash, "the app's signer");
}

std::optional<std::string> applicationIdentityRefusal(
    const signing::SigningIdentity& signer,
    const std::filesystem::path& codeSigningUtility) {
  // The utility's verdict on a bundle this identity signs is its verdict on every one.
  const ScratchFolder scratch("varnello-release-signer-");
  const auto probe = scratch / "Probe.app";
  platform::FileManager::createDirectory(probe / "Contents", 0755, true);
  codesign::signBundle(probe, signer, std::string(build::kTargetBundleIdentifier));
  return refusalOf(probe, codeSigningUtility, std::nullopt, "the application identity");
}

}  // namespace varnello::release
