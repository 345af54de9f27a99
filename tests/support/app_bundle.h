// App bundles that can really be started, for tests of the workspace: an Info.plist and an
// executable script that notes each start and then waits, and a guard that ends what was started.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varnello::testing {

// A bundle identifier that no other test process on this machine uses, so that instances started
// by tests running side by side never answer for each other.
std::string uniqueBundleIdentifier(const std::string& stem);

// Writes `entries` as the string values of `bundle`'s Contents/Info.plist (XML).
void writeInfoPlist(const std::filesystem::path& bundle,
                    const std::map<std::string, std::string>& entries);

// Writes a bundle at `bundle` whose Info.plist names `identifier` and the executable "Varnello",
// plus `extraEntries`, and whose Contents/MacOS/Varnello is a shell script that appends its process
// identifier to Contents/launches and then waits, for a minute at most.
void writeRunnableApp(const std::filesystem::path& bundle,
                      const std::string& identifier,
                      const std::map<std::string, std::string>& extraEntries = {});

// The process identifiers that the bundle's script has noted so far, in order.
std::vector<pid_t> launchesOf(const std::filesystem::path& bundle);

// Waits (a few seconds at most) until the bundle's script has noted `count` starts.
bool waitForLaunches(const std::filesystem::path& bundle, std::size_t count);

// Kills the process group of every process handed to it when it goes away. A process started in a
// session of its own leads its group, so this ends it with everything it started.
class ProcessGroups {
 public:
  ProcessGroups() = default;
  ProcessGroups(const ProcessGroups&) = delete;
  ProcessGroups& operator=(const ProcessGroups&) = delete;
  ~ProcessGroups();

  void add(pid_t leader) { leaders_.push_back(leader); }

 private:
  std::vector<pid_t> leaders_;
};

}  // namespace varnello::testing
