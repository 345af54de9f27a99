// A child process that an end-to-end test starts and always ends: the destructor stops a child
// that is still running (SIGTERM to its process group, SIGKILL after a grace period) and reaps it.
// Main test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varnello::e2e {

class TestProcess {
 public:
  struct Options {
    // The child's environment as "NAME=value" entries.
    std::vector<std::string> environment;
    // Where standard output and standard error go; the null device when empty.
    std::filesystem::path output;
    // A file opened for writing as descriptor 3 of the child (Xvfb's -displayfd), when set.
    std::filesystem::path descriptor3;
  };

  // Starts `program` with `arguments` in a process group of its own, standard input on the null
  // device. Throws std::system_error when it cannot be started.
  TestProcess(const std::filesystem::path& program,
              const std::vector<std::string>& arguments,
              const Options& options);
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }

  // Waits up to `limit` for the child to end. Its exit status (128 + signal number after a
  // signal), or nothing while it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  bool running() { return !waitFor(std::chrono::milliseconds(0)); }

  // Sends `signal` to the child's process group, then waits up to `grace` for it to end and kills
  // the group when it has not. Returns the exit status.
  int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs `program` to its end (at most `limit`), with its output in `output`; the exit status.
int runToEnd(const std::filesystem::path& program,
             const std::vector<std::string>& arguments,
             const TestProcess::Options& options,
             std::chrono::milliseconds limit = std::chrono::minutes(5));

// The processes whose executable lies under `folder`, such as the app an installer opened.
std::vector<pid_t> processesUnder(const std::filesystem::path& folder);

// A child of `parent` that runs with `argument` among its arguments, such as a tool an installer
// started, or nothing.
std::optional<pid_t> childWithArgument(pid_t parent, const std::string& argument);

// Ends every process whose executable lies under `folder`. Returns how many there were.
int endProcessesUnder(const std::filesystem::path& folder);

}  // namespace varnello::e2e
