// The code-signing utility, trusting the root of the tests' build-time identity instead of the
// configured anchors, so that an installation test can run it as the installer does.
#include <iostream>
#include <string_view>
#include <vector>

#include "codesign/codesign_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return static_cast<int>(varnello::codesign::runCodesign(arguments, VARNELLO_TEST_TRUST_ANCHORS,
                                                          std::cout, std::cerr));
}
