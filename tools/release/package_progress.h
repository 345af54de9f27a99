// Writing a package while a progress line shows how far the archive has grown.
#pragma once

#include <filesystem>
#include <ostream>

#include "signing/signing_identity.h"

namespace varnello::release {

// pkgutil::writePackage(app, package, &signer), showing on `progress` (none: nothing) the bytes
// written so far against the app's size, a few times a second. Throws what writePackage throws.
// Blocks.
void writePackageShowingProgress(const std::filesystem::path& app,
                                 const std::filesystem::path& package,
                                 const signing::SigningIdentity& signer,
                                 std::ostream* progress);

}  // namespace varnello::release
