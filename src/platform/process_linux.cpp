#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "platform/file_errors.h"
#include "platform/process.h"
#include "platform/string_pointers.h"
#include "platform/unique_fd.h"
#include "platform/withheld_environment.h"

extern char** environ;

namespace varnello::platform {
namespace {

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

void check(int result, const char* what) {
  if (result != 0) {
    throwPosixError(result, what);
  }
}

// A process group of its own, so that ending a tool reaches the processes it started; and the
// signal state of a fresh process, so that nothing the installer set for itself (a handler, an
// ignored signal, a blocked one) changes how a tool reacts to signals.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    check(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t all;
    ::sigfillset(&all);
    ::sigdelset(&all, SIGKILL);
    ::sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setsigmask(&attributes_, &none), "posix_spawnattr_setsigmask");
    check(::posix_spawnattr_setsigdefault(&attributes_, &all), "posix_spawnattr_setsigdefault");
    check(::posix_spawnattr_setpgroup(&attributes_, 0), "posix_spawnattr_setpgroup");
    check(::posix_spawnattr_setflags(
              &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
          "posix_spawnattr_setflags");
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Through the system call: the C library's header of this version declares it without C linkage.
int openProcessDescriptor(pid_t pid) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

// Waits until the child has ended, without reaping it: until it is reaped, its process
// identifier, and so its group's, cannot be taken by another process.
void awaitEndWithoutReaping(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace

struct ChildProcess::Ending {
  // Runs on the thread that requests stop, which it never keeps waiting: SIGTERM now, and SIGKILL
  // after the grace from a thread of its own, so that the child ends whatever the thread that
  // owns it is blocked in (reading its output, say).
  struct Terminate {
    Ending* ending;
    void operator()() const noexcept {
      ::kill(-ending->pid, SIGTERM);
      try {
        ending->killer = std::thread([ending = ending] { ending->killAfterGrace(); });
      } catch (...) {
        ::kill(-ending->pid, SIGKILL);
      }
    }
  };

  Ending(pid_t child, const std::stop_token& stop)
      : pid(child), exited(openProcessDescriptor(child)) {
    onStop.emplace(stop, Terminate{this});
  }

  void killAfterGrace() const noexcept {
    // Ends early when the child does; without a process descriptor (an old kernel) the whole
    // grace passes.
    pollfd fd{.fd = exited.get(), .events = POLLIN, .revents = 0};
    ::poll(&fd, 1, static_cast<int>(kTerminationGrace.count()));
    // Also what the child started and left behind. The child is not reaped before this thread
    // has ended, so its group cannot be another's yet.
    ::kill(-pid, SIGKILL);
  }

  // Returns once the child has ended, by itself or stopped, with nothing of its group left that
  // a stop asked to end. The child is left for the caller to reap.
  void awaitEnd() {
    awaitEndWithoutReaping(pid);
    // Waits for a request being handled on another thread; none is handled after this.
    onStop.reset();
    if (killer.joinable()) {
      killer.join();
    }
  }

  const pid_t pid;
  const UniqueFd exited;  // the child's process descriptor; readable once it has ended
  std::thread killer;     // written by the stop request, joined by the owner after onStop is gone
  std::optional<std::stop_callback<Terminate>> onStop;
};

ChildProcess::ChildProcess(const std::filesystem::path& tool,
                           const std::vector<std::string>& arguments,
                           const SpawnOptions& options) {
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null) {
    throwPosixError(errno, "open /dev/null");
  }
  FileActions actions;
  const int out = options.standardOutput >= 0 ? options.standardOutput : null.get();
  const int err = options.standardError >= 0 ? options.standardError : null.get();
  check(::posix_spawn_file_actions_adddup2(actions.get(), out, STDOUT_FILENO), "posix_spawn");
  check(::posix_spawn_file_actions_adddup2(actions.get(), err, STDERR_FILENO), "posix_spawn");
  // Nothing of the installer's own leaks into a tool: not a download socket, not the descriptor
  // that holds the Applications folder lock.
  check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        "posix_spawn");

  std::vector<std::string> argv{tool.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto argvPointers = nullTerminatedPointers(argv);
  std::vector<std::string> env = options.environment.value_or(currentEnvironment());
  auto envPointers = nullTerminatedPointers(env);

  pid_t pid = -1;
  SpawnAttributes attributes;
  check(::posix_spawn(&pid, tool.c_str(), actions.get(), attributes.get(), argvPointers.data(),
                      envPointers.data()),
        "posix_spawn");
  pid_ = pid;
  if (options.stop.stop_possible()) {
    try {
      ending_ = std::make_unique<Ending>(pid_, options.stop);
    } catch (...) {
      // A child that could not be stopped is not left running unobserved.
      ::kill(-pid_, SIGKILL);
      waitForExit();
      throw;
    }
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ending_(std::move(other.ending_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    waitForExit();
  }
}

int ChildProcess::waitForExit() {
  if (status_) {
    return *status_;
  }
  if (ending_) {
    ending_->awaitEnd();
    ending_.reset();
  }
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) {
      status_ = 1;  // The child is gone without a status we can read; that is no success.
      return *status_;
    }
  }
  if (WIFEXITED(raw)) {
    status_ = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status_ = WTERMSIG(raw);
  } else {
    status_ = 1;
  }
  return *status_;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    result.emplace_back(*entry);
  }
  // A withheld variable comes back, unless the process has set one of that name again since.
  for (const auto& entry : withheldEnvironment()) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(result.begin(), result.end(),
                     [&](const std::string& e) { return e.starts_with(name); })) {
      result.push_back(entry);
    }
  }
  return result;
}

std::vector<std::string> withVariable(std::vector<std::string> environment,
                                      const std::string& name,
                                      const std::string& value) {
  const auto prefix = name + "=";
  std::erase_if(environment, [&](const std::string& e) { return e.starts_with(prefix); });
  environment.push_back(prefix + value);
  return environment;
}

}  // namespace varnello::platform
