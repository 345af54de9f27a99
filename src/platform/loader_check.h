// Asking the dynamic loader whether it would start a program, without starting it. A program
// whose shared library or symbol version is missing passes execve and is ended by the loader only
// then, so its start alone cannot tell it from one that runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace varnello::platform {

// What the loader may take to answer, both of its runs together; a longer answer is no answer.
inline constexpr std::chrono::milliseconds kLoaderCheckTime{2000};
inline constexpr std::size_t kLoaderCheckOutput = 64 * 1024;

// Asks the dynamic loader that `executable` names as its interpreter (PT_INTERP) to resolve it as
// a start with `environment` would: the shared libraries it needs, the symbol versions it needs
// from them, and the symbols bound as it starts. Nothing of the program runs. Throws the POSIX
// error ELIBACC when the loader would refuse to start it. Returns without a verdict, leaving the
// start to decide as it would without the check, when there is nothing to ask or no clear
// answer: a file that is not a dynamically linked ELF program of this machine's class, a
// set-user-ID or set-group-ID file (whose start the loader treats otherwise), an interpreter that
// cannot be started or is not the GNU C library's loader, or one that does not answer within
// kLoaderCheckTime and kLoaderCheckOutput bytes. Blocks (about 10 ms for a Qt app); any thread but
// the main one.
void checkLoaderWouldStart(const std::filesystem::path& executable,
                           const std::vector<std::string>& environment);

}  // namespace varnello::platform
