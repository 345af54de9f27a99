// The code-signing utility as the installer tests start it: the same command line, with the
// tests' own trust anchor in place of the build's.
#include <iostream>
#include <string_view>
#include <vector>

#include "codesign/codesign_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return static_cast<int>(varnello::codesign::runCodesign(arguments, VARNELLO_TEST_TRUST_ANCHORS,
                                                          std::cout, std::cerr));
}
