// The signature report of --check-signature, in the shape of the platform's package utility:
//
//   Package "Varnello Basic.pkg":
//      Status: signed by a developer certificate issued by Apple for distribution
//      Certificate Chain:
//       1. Developer ID Installer: Varnello Ltd (V4RN3LL0B5)
//          SHA256 Fingerprint:
//              4F 2A ... (16 bytes a line)
//          ------------------------------------------------------------------------
//       2. ...
//
// The distribution status is given only to a signature that verifies over the package, whose
// chain reaches a trusted anchor and whose leaf carries the installer marker extension and names
// one team, its organisational unit, at the end of its common name as well ("… (TEAMID)"); every
// other case has a status of its own and is not accepted. Common names are printed with control
// characters replaced, so that no certificate can add a line of its own to the report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "signing/cms_signature.h"
#include "signing/trust_anchors.h"

namespace varnello::pkgutil {

inline constexpr std::string_view kDistributionStatus =
    "signed by a developer certificate issued by Apple for distribution";
inline constexpr std::string_view kNotInstallerStatus =
    "signed by a certificate that may not sign installer packages";
inline constexpr std::string_view kTeamMismatchStatus =
    "signed by a certificate whose name and team disagree";
inline constexpr std::string_view kUntrustedStatus = "signed by untrusted certificate";
inline constexpr std::string_view kBrokenStatus = "package is invalid (signature did not verify)";
inline constexpr std::string_view kMissingStatus = "no signature";
inline constexpr std::string_view kNotAPackageStatus = "not a package";

struct SignatureReport {
  // Whether the package is validly signed for distribution: the tool then exits 0.
  bool accepted = false;
  std::string text;
};

// The report for the package named `packageName` (its file name) whose signature check gave
// `check`. Pure.
SignatureReport describeSignature(std::string_view packageName,
                                  const signing::SignatureCheck& check);

// Checks the signature of the package at `package` against `trustAnchors` (none:
// nothing is trusted) and describes it. A file that is no package gets the
// status "not a package". Throws the file manager's errors when the file cannot be opened or read.
// Blocks while it reads the whole package; any thread.
SignatureReport checkPackageSignature(const std::filesystem::path& package,
                                      const signing::TrustAnchors& trustAnchors);

}  // namespace varnello::pkgutil
