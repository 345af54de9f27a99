// Judging who signs a package, as the installer's signature check will: a Developer ID
// Installer certificate of this build's team whose chain the build's package utility trusts.
// When it would refuse, the sentence names the signer (its common name, team and organisation).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "signing/signing_identity.h"

namespace varnello::release {

// Why the installer would refuse every package that `signer` signs, or nothing. The team and the
// certificate's name are read here; whether the chain is trusted is asked of the package utility
// at `packageUtility` (which carries its roots compiled in) with a small package signed in a
// private temporary folder that is removed again. Blocks (runs the utility); any thread.
std::optional<std::string> installerIdentityRefusal(const signing::SigningIdentity& signer,
                                                    const std::filesystem::path& packageUtility);

// Why the installer refuses the signature of `package`, which the package utility at
// `packageUtility` did not accept, naming the signer read from the package itself. Blocks (reads
// the whole package); any thread.
std::string packageSignatureRefusal(const std::filesystem::path& package,
                                    const std::filesystem::path& packageUtility);

}  // namespace varnello::release
