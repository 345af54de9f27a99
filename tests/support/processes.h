// Looking at processes that a test started, directly or through a tool.
#pragma once

#include <chrono>
#include <functional>

#include <sys/types.h>

namespace varnello::testing {

// Whether the process `pid` still runs: it exists and is not a zombie waiting for its parent.
bool isRunning(pid_t pid);

// Whether the process `pid` has stopped running within `limit`. A process that got SIGKILL takes
// the system a moment to end, all the more when it is nobody's child any more.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A process that a test forks to act beside it, such as a second installer that holds a folder.
// It runs `body` and exits (status 1 when `body` throws), never returning into the test's code,
// and it gets SIGKILL when the thread that forked it ends, the test's death included. The object
// kills and reaps it when it goes, so that a test that ends early leaves nothing behind.
class ForkedProcess {
 public:
  explicit ForkedProcess(const std::function<void()>& body);
  ~ForkedProcess() { kill(); }
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Kills it with SIGKILL and waits until it has ended; once.
  void kill() noexcept;

 private:
  pid_t pid_ = -1;
};

}  // namespace varnello::testing
