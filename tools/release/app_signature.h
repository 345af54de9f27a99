// Judging a signed app bundle as the installer will: intact, and meeting every clause of the
// requirement the installer passes to the code-signing utility. In-process, with the
// code-signing utility's own code, so that the tool can say which clause fails; only the trust in
// the chain's root is asked of the installer's utility, which carries the roots compiled in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnello::release {

// Why the installer would refuse the app at `app`, in one sentence naming the rule and the values
// ("the app is signed as org.example.helo; this build installs only com.varnello.basic"), or
// nothing when it would accept it. `cdhash` pins the code-directory hash, as for the manifest's
// release. Whether the chain reaches a
// trusted root is asked of the installer's code-signing utility at `codeSigningUtility`, which
// carries its roots compiled in. Blocks (reads
// every file of the app); any thread.
std::optional<std::string> appSignatureRefusal(const std::filesystem::path& app,
                                               const std::filesystem::path& codeSigningUtility,
                                               const std::optional<std::string>& cdhash);

}  // namespace varnello::release
