#include "release/app_signature.h"

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "codesign/bundle_signature.h"
#include "codesign/codesign_error.h"
#include "codesign/requirement.h"
#include "placement/bootstrap_system_installer.h"

namespace varnello::release {
namespace {

std::string printable(std::string_view text) {
  return cli::printableText(text);
}

// The rule that `clause` (one of the installer's requirement clauses) states, with what the
// signature says instead.
std::string brokenRule(const std::string& clause,
                       const codesign::SignatureDescription& signature,
                       const std::optional<std::string>& cdhash) {
  const auto& chain = signature.signature.chain;
  if (clause.starts_with("identifier")) {
    return "the app is signed as " + printable(signature.identifier) +
           "; this build installs only " + std::string(build::kTargetBundleIdentifier);
  }
  if (clause.starts_with("anchor")) {
    return "the app's signing chain does not reach a root this build trusts "
           "(VARNELLO_TOOL_TRUST_ANCHORS)";
  }
  if (clause.starts_with("certificate leaf[subject.OU]")) {
    return "the app is signed by team " +
           (chain.empty() ? std::string("(none)") : printable(chain.front().organisationalUnit)) +
           "; this build accepts only team " + std::string(build::kTeamIdentifier);
  }
  if (clause.starts_with("certificate leaf[field.")) {
    return "the app's signing certificate is not a Developer ID Application certificate";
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

}  // namespace

std::optional<std::string> appSignatureRefusal(const std::filesystem::path& app,
                                               const std::filesystem::path& codeSigningUtility,
                                               const std::optional<std::string>& cdhash) {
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
  for (const auto& clause : BootstrapSystemInstaller::requirementClauses(cdhash)) {
    const bool satisfied = clause.starts_with("anchor")
                               ? utilitySatisfies(codeSigningUtility, app, clause)
                               : codesign::Requirement::parse(clause).isSatisfiedBy(context);
    if (!satisfied) {
      return brokenRule(clause, description, cdhash);
    }
  }
  return std::nullopt;
}

}  // namespace varnello::release
