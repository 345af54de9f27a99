#include "platform/withheld_environment.h"

#include <cstdlib>

namespace varnello::platform {
namespace {

// Written by withholdFromProcess() before any other thread exists, then only read.
std::vector<std::string>& withheld() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

void withholdFromProcess(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) {
      withheld().push_back(std::string(name) + "=" + value);
      ::unsetenv(name);
    }
  }
}

const std::vector<std::string>& withheldEnvironment() {
  return withheld();
}

}  // namespace varnello::platform
