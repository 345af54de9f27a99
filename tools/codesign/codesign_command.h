// The command line of the code-signing utility, apart from main() so that tests and other tools
// can run it with their own trust anchors and streams.
//
//   varnello-codesign --verify [--deep] [--strict] [-R=REQUIREMENT | -R REQUIREMENT] [--] BUNDLE
//   varnello-codesign --sign (--identity FOLDER | --certificate PEM --key PEM [--chain PEM])
//                     [--identifier ID] [--] BUNDLE
//   varnello-codesign --display [--] BUNDLE
//   varnello-codesign --help | --version
//
// Options take their value as "--opt value" or "--opt=value" ("-R=REQUIREMENT", "-R REQUIREMENT"
// and "-RREQUIREMENT" alike). A diagnosis is one line on standard error,
// "varnello-codesign: BUNDLE: why".
// --verify always checks deeply and strictly (every item of the bundle, nested bundles and links
// included), whether or not --deep and --strict are given. --sign prints the cdhash; --display
// prints "Identifier=", "CDHash=", "TeamIdentifier=" and one "Authority=" line per certificate,
// leaf first (control characters and malformed UTF-8 written as \xNN).
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string_view>

#include "signing/trust_anchors.h"

namespace varnello::codesign {

// Exit statuses; each failure has its own.
enum class ExitStatus : int {
  success = 0,
  // The bundle is not validly signed: not a bundle, unsigned, broken, or its contents changed.
  invalidSignature = 1,
  // The command line is wrong.
  usage = 2,
  // The signature is intact but the requirement is not satisfied.
  requirementUnsatisfied = 3,
  // The requirement does not parse.
  requirementMalformed = 4,
  // Signing could not be completed (identity unreadable, bundle unwritable or unsealable).
  signingFailed = 5,
};

// Runs the utility with `arguments` (without the program name). Results go to `out`, a one-line
// diagnosis of any failure to `err`. `trustAnchors` are the trusted roots (none
// trusts nothing). Blocks; any thread.
ExitStatus runCodesign(std::span<const std::string_view> arguments,
                       const signing::TrustAnchors& trustAnchors,
                       std::ostream& out,
                       std::ostream& err);

}  // namespace varnello::codesign
