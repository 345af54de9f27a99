// The code-signing utility: signs bundles and verifies them against the build's trust anchors.
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/diagnosis.h"
#include "codesign/codesign_command.h"
#include "platform/standard_streams.h"
#include "signing/compiled_trust_anchors.h"

int main(int argc, char** argv) {
  // First: a file opened while a standard stream is missing would take its number.
  if (!varnello::platform::openMissingStandardStreams()) {
    return 1;
  }
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return static_cast<int>(varnello::codesign::runCodesign(
        arguments,
        varnello::signing::TrustAnchors::fromText(varnello::tools::compiledTrustAnchors()),
        std::cout, std::cerr));
  } catch (const std::exception& error) {
    std::cerr << "varnello-codesign: " << varnello::cli::describeError(error) << "\n";
    return static_cast<int>(varnello::codesign::ExitStatus::invalidSignature);
  }
}
