// The package utility's command line, as the installer runs it:
//
//   varnello-pkgutil --check-signature PKG
//       Prints the signature report (signature_report.h) on standard output. Exits 0 only when
//       the package is validly signed for distribution, 1 otherwise.
//   varnello-pkgutil --expand-full PKG DIR
//       Expands the package's payload into DIR, which must not exist (package_expansion.h).
//       Exits 0 when done, 73 when the disk or the quota filled up, 1 when refused or failed
//       otherwise; nothing is left at DIR after a failure.
//
//   varnello-pkgutil --help | --version
//
// Options take their value as "--opt value" or "--opt=value". A wrong command line is reported
// in one line on standard error and exits 2. Failures are described in one line on standard
// error, "varnello-pkgutil: PKG: why". The tool reads no environment variable of its own and
// trusts only the anchors it is given.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "signing/trust_anchors.h"

namespace varnello::pkgutil {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// An expansion that ran out of disk space or quota (ENOSPC, EDQUOT): the installer tells the user
// so instead of a general failure. Above every signal number, so that it never reads as a tool
// ended by a signal.
inline constexpr int kExitOutOfSpace = 73;

// Runs the utility with `arguments` (without the program name), trusting `trustAnchors` (none
// trusts nothing), and returns its exit status. Never throws but
// std::bad_alloc. Blocks; any thread.
int runPackageUtility(const std::vector<std::string>& arguments,
                      const signing::TrustAnchors& trustAnchors,
                      std::ostream& out,
                      std::ostream& err);

}  // namespace varnello::pkgutil
