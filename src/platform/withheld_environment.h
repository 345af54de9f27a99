// Environment variables that the process's own libraries must not read, while the programs that
// the process starts still get them as they were.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace varnello::platform {

// Removes each variable in `names` from the process's environment and keeps its "NAME=value"
// entry for the programs the process starts (currentEnvironment() in process.h puts it back).
// Changing the environment is safe only while no other thread can read it: call this first thing
// in main(), once.
void withholdFromProcess(std::initializer_list<const char*> names);

// The entries that withholdFromProcess() took out, in the order they were named.
const std::vector<std::string>& withheldEnvironment();

}  // namespace varnello::platform
