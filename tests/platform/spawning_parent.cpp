// Stands in for the installer in the tests of child processes: writes its process identifier to
// the file named by its first argument, then runs the program named by the second, with the
// arguments after it, from a background thread that waits for it, as the installer runs its
// tools. Exits with the program's status.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    return 2;
  }
  std::ofstream(argv[1]) << ::getpid() << "\n";
  int status = 1;
  std::thread([&] {
    varnello::platform::ChildProcess tool(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    status = tool.waitForExit();
  }).join();
  return status;
}
