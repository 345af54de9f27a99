// The cold start of the start-up benchmark: each program given starts once right after the page
// cache has been dropped, so that it reads its libraries from the disk as a user's first start
// does. The driver execs this program, which links nothing but the C library, once it is done:
// the pages that the driver's own process maps would otherwise stay cached.
//
// Usage: app_bench_cold LABEL PROGRAM ARGUMENT [LABEL PROGRAM ARGUMENT...]   (ARGUMENT may be "")
// Dropping the page cache needs root; without it the cold start is reported as not measured.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "start_timing.h"

namespace {

bool dropPageCache() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return static_cast<bool>(drop);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string line = "cold start to first frame, page cache dropped before each:";
  for (int index = 1; index + 2 < argc; index += 3) {
    if (!dropPageCache()) {
      std::puts("cold start to first frame: not measured (dropping the page cache needs root)");
      return 0;
    }
    std::vector<const char*> arguments;
    if (*argv[index + 2] != '\0') {
      arguments.push_back(argv[index + 2]);
    }
    const double milliseconds =
        varnello::bench::millisecondsToFirstFrame(argv[index + 1], arguments);
    char figure[128];
    std::snprintf(figure, sizeof figure, "%s%s %.1f ms", index == 1 ? " " : ", ", argv[index],
                  milliseconds);
    line += figure;
  }
  std::printf("%s (a figure, no target)\n", line.c_str());
  return 0;
}
