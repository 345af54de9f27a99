// varnello-release: the maker's release tool (release_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "download/transfer_library.h"
#include "release/build_layout.h"
#include "release/release_tool.h"

int main(int argc, char** argv) {
  // Before any thread exists: the downloads of `check` run on the transfer library.
  varnello::download::initializeTransferLibrary();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return varnello::release::runReleaseTool(arguments, varnello::release::toolsOfThisBuild(),
                                           std::cout, std::cerr,
                                           ::isatty(STDERR_FILENO) ? &std::cerr : nullptr);
}
