// Process-wide set-up of every download test executable, made before any test starts a thread:
// the transfer library is initialised while a variable is set that a download must ignore, so
// every download test runs with it, and no proxy of the machine's reaches a test.
#pragma once

#include <filesystem>

namespace varnello::testing {

// The file that SSLKEYLOGFILE names, in a folder of its own; nothing may ever write it.
const std::filesystem::path& keyLogFile();

}  // namespace varnello::testing
