// Trust for the test server's authority inside the suite's private mount namespace only: a copy
// of the system's trust store with the authority added is mounted over the original, so the
// installer trusts the test server the way it trusts any other, and nobody outside the namespace
// ever does. (The signing roots need no such thing: the staged utilities have them compiled in.)
// Main test thread only.
#pragma once

#include <filesystem>

namespace varnello::e2e {

// Makes the download trust `serverAuthority` as one more authority of the system's trust store.
// Writes its files into `scratch`. Throws std::runtime_error.
void trustInThisNamespace(const std::filesystem::path& serverAuthority,
                          const std::filesystem::path& scratch);

}  // namespace varnello::e2e
