// Started directly as a tool, without a shell between (a shell resets its signal mask, say):
// writes to the file named by its first argument what it was started with, one item a line:
//   descriptor N TARGET   for each open descriptor, the one that lists them left out
//   SigBlk: MASK          the blocked and the ignored signals, as /proc/self/status shows them
//   SigIgn: MASK
#include <cstdio>
#include <fstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  std::string report;
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) {
    return 1;
  }
  const int own = ::dirfd(descriptors);
  while (const dirent* entry = ::readdir(descriptors)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) {
      continue;
    }
    char target[256] = {};
    const auto length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    report += "descriptor " + name + " " +
              std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0U) + "\n";
  }
  ::closedir(descriptors);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) {
      report += line + "\n";
    }
  }
  // Written once the list is complete, so that the file's own descriptor is not in it.
  std::ofstream(argv[1]) << report;
  return 0;
}
