// Running the system tools, judging installed copies of the target app, and putting the app into
// an Applications folder. Stateless: every operation is a static function. All of them block
// (file reads, child processes), so callers run them away from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnello {

struct BootstrapSystemInstaller {
  BootstrapSystemInstaller() = delete;

  // Runs `tool` with `arguments` (without the program name) to its end and returns its
  // termination status: the exit status after a normal exit, non-zero for any other end.
  // Standard output and standard error go to the null device; standard input and the environment
  // are the installer's. No shell is involved. Throws the launch error (POSIX domain) when the
  // tool cannot be started. Blocks; any thread.
  static std::int32_t run(const std::filesystem::path& tool,
                          const std::vector<std::string>& arguments);
};

}  // namespace varnello
