// The package utility, trusting the root of the tests' build-time identity instead of the
// configured anchors.
#include <iostream>
#include <string>
#include <vector>

#include "pkgutil/package_utility.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return varnello::pkgutil::runPackageUtility(arguments, VARNELLO_TEST_TRUST_ANCHORS, std::cout,
                                              std::cerr);
}
