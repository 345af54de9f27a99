// Trust for test authorities inside the suite's private mount namespace only: files of the test's
// own are mounted over the files the build names, so the installer and the tools trust the test
// server and the test signing roots the way they trust any other, and nobody outside the
// namespace ever does. Main test thread only.
#pragma once

#include <filesystem>
#include <vector>

namespace varnello::e2e {

// Makes the package and code-signing utilities trust the roots in `roots` (PEM files). Writes its
// file into `scratch`. Throws std::runtime_error.
void trustToolRootsInThisNamespace(const std::vector<std::filesystem::path>& roots,
                                   const std::filesystem::path& scratch);

// Makes the download trust `serverAuthority`: through the file the build names, or else as one
// more authority of the system's trust store (what `run-isolated --trust` does for a whole run).
// Writes its files into `scratch`. Throws std::runtime_error.
void trustServerInThisNamespace(const std::filesystem::path& serverAuthority,
                                const std::filesystem::path& scratch);

// Both of the above.
void trustInThisNamespace(const std::vector<std::filesystem::path>& roots,
                          const std::filesystem::path& serverAuthority,
                          const std::filesystem::path& scratch);

}  // namespace varnello::e2e
