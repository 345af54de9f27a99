// Preloaded (LD_PRELOAD) into the programs of one end-to-end case: a program started with
// --expand-full among its arguments, the package utility at the start of an expansion, stops
// itself before its main() runs, so that the case finds it there however loaded the machine is,
// and lets it on at its own pace. Every other program runs as it would.
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void holdAnExpansion() {
  const int file = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return;
  }
  // The utility's arguments are short; the flag comes first.
  char arguments[4096];
  const auto got = ::read(file, arguments, sizeof arguments);
  ::close(file);
  constexpr std::string_view kFlag("\0--expand-full\0", 15);
  if (got > 0 && std::string_view(arguments, static_cast<std::size_t>(got)).find(kFlag) !=
                     std::string_view::npos) {
    ::raise(SIGSTOP);
  }
}

}  // namespace
