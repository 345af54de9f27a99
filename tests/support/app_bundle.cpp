/*
 * Builds startable fake app bundles and counts their starts through one shared file: the bundle's
 * script appends its process identifier to Contents/launches, and the readers parse that file, the
 * waiting one by polling it. The guard's destructor signals only the process groups that were
 * added to it.
 */
#include "support/app_bundle.h"

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/files.h"

namespace varnello::testing {

// For stem "demo" in process 4711 this gives com.example.demo.p4711, so one process must vary the
// stem to get distinct identifiers.
std::string uniqueBundleIdentifier(const std::string& stem) {
  return "com.example." + stem + ".p" + std::to_string(::getpid());
}

void writeInfoPlist(const std::filesystem::path& bundle,
                    const std::map<std::string, std::string>& entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    text += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  }
  text += "</dict>\n</plist>\n";
  writeFile(bundle / "Contents" / "Info.plist", text);
}

void writeRunnableApp(const std::filesystem::path& bundle,
                      const std::string& identifier,
                      const std::map<std::string, std::string>& extraEntries) {
  auto entries = extraEntries;
  // Set after the copy, so these two win over equal keys in `extraEntries`.
  entries["CFBundleIdentifier"] = identifier;
  entries["CFBundleExecutable"] = "Varnello";
  writeInfoPlist(bundle, entries);
  // The shell stays the process that was started (no exec), waiting on its sleep.
  writeScript(bundle / "Contents" / "MacOS" / "Varnello",
              "echo $$ >> \"${0%/MacOS/*}/launches\"\nsleep 60 &\nwait");
}

std::vector<pid_t> launchesOf(const std::filesystem::path& bundle) {
  std::vector<pid_t> pids;
  const auto file = bundle / "Contents" / "launches";
  if (!std::filesystem::exists(file)) {
    return pids;
  }
  std::istringstream lines(readFile(file));
  for (pid_t pid; lines >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

bool waitForLaunches(const std::filesystem::path& bundle, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A count of 0 succeeds at once, and more starts than asked for also satisfy it.
  while (launchesOf(bundle).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProcessGroups::~ProcessGroups() {
  for (const pid_t leader : leaders_) {
    // kill with 0 would signal the caller's own group, so 0 and negative values are passed over.
    if (leader > 0) {
      ::kill(-leader, SIGKILL);
    }
  }
}

}  // namespace varnello::testing
