// Judging a signed app bundle as the installer will: intact, and meeting every clause of the
// requirement the installer passes to the code-signing utility. In-process, with the
// code-signing utility's own code, so that the tool can say which clause fails; only the trust in
// the chain's root is asked of the installer's utility, which carries the roots compiled in.
// When the signer is at fault, the sentence names it (its common name, team and organisation).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "signing/signing_identity.h"

namespace varnello::release {

// Why the installer would refuse the app at `app`, in one sentence naming the rule and the values
// ("the app is signed as org.example.helo; this build installs only com.varnello.basic"), or
// nothing when it would accept it. `cdhash` pins the code-directory hash, as for the manifest's
// release. Whether the chain reaches a trusted root is asked of the installer's code-signing
// utility at `codeSigningUtility`, which carries its roots compiled in, after every other rule.
// Blocks (reads every file of the app); any thread.
std::optional<std::string> appSignatureRefusal(const std::filesystem::path& app,
                                               const std::filesystem::path& codeSigningUtility,
                                               const std::optional<std::string>& cdhash);

// Why the installer would refuse every app that `signer` signs (another team, no Developer ID
// Application certificate, a chain the utility at `codeSigningUtility` does not trust), or
// nothing. Asked with a small bundle signed in a private temporary folder that is removed again.
// Blocks (runs the utility); any thread.
std::optional<std::string> applicationIdentityRefusal(
    const signing::SigningIdentity& signer,
    const std::filesystem::path& codeSigningUtility);

}  // namespace varnello::release
