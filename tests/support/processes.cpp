/*
 * Judges processes by their state in /proc, and binds a forked child to both the thread that made
 * it and the object that owns it.
 */
#include "support/processes.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnello::testing {

bool isRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // The state follows the command name, which is in parentheses and may hold anything.
  const auto state = line.substr(line.rfind(')') + 2, 1);
  // For "12 (a) b) S 1" the last parenthesis is the one after b, and two characters on stands "S".
  return state != "Z" && state != "X";
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (isRunning(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !isRunning(pid);
}

ForkedProcess::ForkedProcess(const std::function<void()>& body) {
  // Taken before the fork: a parent that died before prctl took effect sends no signal, and the
  // child notices only by its changed parent.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      ::_exit(1);
    }
    int status = 0;
    try {
      body();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
}

void ForkedProcess::kill() noexcept {
  // After the first call pid_ is -1, which kill(2) would take as every process it may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace varnello::testing
