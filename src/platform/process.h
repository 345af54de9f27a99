// Child processes of the system tools. A tool is started directly from its path with its
// arguments as they are: no shell is involved, so no character in an argument has a meaning.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varnello::platform {

struct SpawnOptions {
  // Descriptors for the child's standard output and standard error; -1 means the null device.
  // Standard input is this process's own, or the null device where it was started without one.
  int standardOutput = -1;
  int standardError = -1;
  // The child's environment as "NAME=value" entries; nothing means currentEnvironment().
  std::optional<std::vector<std::string>> environment;
  // Once stop is requested, the child is ended (see ChildProcess).
  std::stop_token stop;
};

// How long a child that is asked to end with SIGTERM gets before SIGKILL.
inline constexpr std::chrono::milliseconds kTerminationGrace{500};

// A started child process. It is always waited for: the destructor reaps a child that nobody
// waited for, so no zombie outlives its owner.
//
// The child starts in a process group of its own, with every signal at its default action and
// none blocked, whatever the installer has set for itself, and with no descriptor of the
// installer's but its standard streams. It gets SIGKILL as soon as the thread that constructed
// it ends (PR_SET_PDEATHSIG), which also happens when the whole installer dies, SIGKILL included;
// so the owner keeps the object on the thread that made it and waits for the child there, as
// every caller does. A child whose parent died before that was set up ends at once. When the
// options' stop is requested (from any thread, which is never kept waiting), the group gets SIGTERM
// at once and, after kTerminationGrace or as soon as the child has ended, SIGKILL for whatever of
// it is left. So a stopped tool ends together with the processes it started, whatever its owner is
// blocked in (a reader of its output sees the end of it), and waitForExit() then reaps it.
class ChildProcess {
 public:
  // Starts `tool`. Throws a POSIX-domain error with the reason when it cannot be started. A stop
  // requested already ends the child right after its start.
  ChildProcess(const std::filesystem::path& tool,
               const std::vector<std::string>& arguments,
               const SpawnOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Blocks until the child has ended. Returns its exit status after a normal exit, and the number
  // of the signal that ended it otherwise, so that only a normal exit 0 gives 0.
  int waitForExit();

 private:
  struct Ending;  // what ends the child on a stop request

  pid_t pid_ = -1;
  std::unique_ptr<Ending> ending_;
  std::optional<int> status_;
};

// Starts `executable` without arguments as a process of its own that outlives the installer: in a
// session of its own, with currentEnvironment(), standard streams on the null device, no
// other descriptor of the installer's, default signal handling, and not a child of this process,
// so nothing has to wait for it. Returns its process identifier once it runs `executable`. Throws
// a POSIX-domain error with the reason when it cannot be started. Blocks briefly; any thread.
pid_t startDetachedProcess(const std::filesystem::path& executable);

// This process's environment, as "NAME=value" entries, with the variables it withheld from its
// own libraries back in it (withheld_environment.h).
std::vector<std::string> currentEnvironment();

// `environment` with `name` set to `value`, replacing any earlier entry for it.
std::vector<std::string> withVariable(std::vector<std::string> environment,
                                      const std::string& name,
                                      const std::string& value);

}  // namespace varnello::platform
