// Stands in for the installer in the tests of child processes: writes its process identifier to
// the file named by its first argument, then runs the program named by the second, with the
// arguments after it, from a background thread that waits for it, as the installer runs its
// tools. Exits with the program's status, or 126 when it could not be started. With
// --without-standard-streams before those, it first closes descriptors 0 to 2, as a program
// started without them has none.
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--without-standard-streams") {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    --argc;
    ++argv;
  }
  if (argc < 3) {
    return 2;
  }
  std::ofstream(argv[1]) << ::getpid() << "\n";
  int status = 1;
  std::thread([&] {
    try {
      varnello::platform::ChildProcess tool(argv[2],
                                            std::vector<std::string>(argv + 3, argv + argc));
      status = tool.waitForExit();
    } catch (const std::exception&) {
      status = 126;
    }
  }).join();
  return status;
}
