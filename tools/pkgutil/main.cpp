// varnello-pkgutil: the package utility of this platform (package_utility.h).
#include <iostream>
#include <string>
#include <vector>

#include "pkgutil/package_utility.h"
#include "platform/standard_streams.h"
#include "signing/compiled_trust_anchors.h"

int main(int argc, char** argv) {
  // First: a file opened while a standard stream is missing would take its number.
  if (!varnello::platform::openMissingStandardStreams()) {
    return 1;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return varnello::pkgutil::runPackageUtility(
      arguments, varnello::signing::TrustAnchors::fromText(varnello::tools::compiledTrustAnchors()),
      std::cout, std::cerr);
}
