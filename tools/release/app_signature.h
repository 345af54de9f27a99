// Judging a signed app bundle as the installer will: intact, and meeting every clause of the
// requirement the installer passes to the code-signing utility, against this build's trust
// anchors. In-process, with the code-signing utility's own code, so that the tool can say which
// clause fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "signing/trust_anchors.h"

namespace varnello::release {

// Why the installer would refuse the app at `app`, in one sentence naming the rule and the values
// ("the app is signed as org.example.helo; this build installs only com.varnello.basic"), or
// nothing when it would accept it. `cdhash` pins the code-directory hash, as for the manifest's
// release. `trustAnchors` are the trusted roots. Blocks (reads
// every file of the app); any thread.
std::optional<std::string> appSignatureRefusal(const std::filesystem::path& app,
                                               const signing::TrustAnchors& trustAnchors,
                                               const std::optional<std::string>& cdhash);

}  // namespace varnello::release
