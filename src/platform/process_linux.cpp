#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/string_pointers.h"
#include "platform/unique_fd.h"
#include "platform/withheld_environment.h"

extern char** environ;

namespace varnello::platform {
namespace {

// Everything the child needs between fork and exec, prepared before the fork: the child only
// makes system calls that are safe there. Every descriptor in it is above the standard streams, so
// that setting those up overwrites none of them.
struct ChildSetup {
  const char* tool;
  char* const* argv;
  char* const* envp;
  int in;
  int out;
  int err;
  int report;  // the pipe's writing end, where a failed step leaves its ChildFailure
  pid_t parent;
};

// The calls of the child's set-up, by the number that a failure reports.
constexpr const char* kChildCalls[] = {"setpgid", "prctl", "dup2", "close_range", "execve"};
enum ChildCall : int { kGroup, kDeathSignal, kStreams, kDescriptors, kExec };

struct ChildFailure {
  int error;
  int call;
};

[[noreturn]] void failInChild(int report, ChildCall call, int error) noexcept {
  const ChildFailure failure{error, call};
  while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side. Its signals start as a fresh process's, whatever the installer set for
// itself (a handler, an ignored signal, a blocked one), so nothing of that changes how a tool
// reacts to signals; its process group is its own, so that ending a tool reaches the processes it
// started; and it gets SIGKILL when the thread that started it ends, the installer's death by
// SIGKILL included, so no tool outlives it. Only descriptors 0 to 2 reach the tool: not a
// download socket, not the one that holds the Applications-folder lock.
[[noreturn]] void becomeTool(const ChildSetup& setup) noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) {
      ::sigaction(number, &byDefault, nullptr);  // the C library's own signals refuse; fine
    }
  }
  if (::setpgid(0, 0) != 0) {
    failInChild(setup.report, kGroup, errno);
  }
  // The parent may have died before the request took effect: the child then has another parent
  // already, and ends as it would have.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    failInChild(setup.report, kDeathSignal, errno);
  }
  if (::getppid() != setup.parent) {
    ::_exit(127);
  }
  // Each source is above 2, so each dup2 makes a new descriptor, without close-on-exec.
  if (::dup2(setup.in, STDIN_FILENO) < 0 || ::dup2(setup.out, STDOUT_FILENO) < 0 ||
      ::dup2(setup.err, STDERR_FILENO) < 0) {
    failInChild(setup.report, kStreams, errno);
  }
  // Everything above the streams but the report pipe, which closes itself at exec.
  const auto report = static_cast<unsigned>(setup.report);
  if ((report > STDERR_FILENO + 1 && ::close_range(STDERR_FILENO + 1, report - 1, 0) != 0) ||
      ::close_range(report + 1, ~0U, 0) != 0) {
    failInChild(setup.report, kDescriptors, errno);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.tool, setup.argv, setup.envp);
  failInChild(setup.report, kExec, errno);
}

// Starts the child as posix_spawn would, plus what posix_spawn cannot do: the parent-death
// signal, which only the child itself can ask for. Returns its process identifier once it runs
// `setup.tool`; throws the error of the step that failed otherwise, with the child reaped.
pid_t spawn(ChildSetup setup) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throwPosixError(errno, "pipe2");
  }
  UniqueFd reading(ends[0]);
  auto writing = aboveStandardStreams(UniqueFd(ends[1]));
  setup.report = writing.get();
  setup.parent = ::getpid();

  // No handler of the installer's may run in the child before its signals are reset.
  sigset_t all;
  ::sigfillset(&all);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    becomeTool(setup);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    throwPosixError(forkError, "fork");
  }
  writing.reset();

  ChildFailure failure{};
  ssize_t got = 0;
  while ((got = ::read(reading.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throwPosixError(failure.error, kChildCalls[failure.call]);
  }
  return pid;
}

// Whether descriptor 0 is a standard input this process was given: open, and not a file of its
// own (close-on-exec), which took the number of a stream that the process was started without.
bool hasStandardInput() noexcept {
  const int flags = ::fcntl(STDIN_FILENO, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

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
  const bool inherit = hasStandardInput();
  UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened) {
    throwPosixError(errno, "open /dev/null");
  }
  const auto null = aboveStandardStreams(std::move(opened));
  std::vector<std::string> argv{tool.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto argvPointers = nullTerminatedPointers(argv);
  std::vector<std::string> env = options.environment.value_or(currentEnvironment());
  auto envPointers = nullTerminatedPointers(env);

  UniqueFd in;
  UniqueFd out;
  UniqueFd err;
  const pid_t pid = spawn({
      .tool = tool.c_str(),
      .argv = argvPointers.data(),
      .envp = envPointers.data(),
      .in = inherit ? aboveStandardStreams(STDIN_FILENO, in) : null.get(),
      .out = aboveStandardStreams(options.standardOutput >= 0 ? options.standardOutput : null.get(),
                                  out),
      .err = aboveStandardStreams(options.standardError >= 0 ? options.standardError : null.get(),
                                  err),
      .report = -1,
      .parent = -1,
  });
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
