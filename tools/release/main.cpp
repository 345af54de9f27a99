// varnello-release: the maker's release tool (release_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "download/built_in_authorities.h"
#include "download/transfer_library.h"
#include "platform/standard_streams.h"
#include "release/build_layout.h"
#include "release/release_tool.h"

int main(int argc, char** argv) {
  // First: a file opened while a standard stream is missing would take its number.
  if (!varnello::platform::openMissingStandardStreams()) {
    return 1;
  }
  // Before any thread exists: the downloads of `check` run on the transfer library.
  varnello::download::initializeTransferLibrary();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // The installer of this build, the utilities it carries, and what its download trusts.
  auto paths = varnello::release::toolsOfThisBuild();
  paths.downloadAuthorities = varnello::download::builtInCertificateAuthorities();
  return varnello::release::runReleaseTool(arguments, paths, std::cout, std::cerr,
                                           ::isatty(STDERR_FILENO) ? &std::cerr : nullptr);
}
