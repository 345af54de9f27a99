#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/string_pointers.h"
#include "platform/unique_fd.h"

namespace varnello::platform {
namespace {

// What a forked process tells the installer through the report pipe: an errno, or the process
// identifier of the started program.
struct Report {
  int error = 0;
  pid_t pid = -1;
};

// The forked processes below share the installer's memory image while other threads may hold
// locks in it, so they make only async-signal-safe calls.
void writeReport(int fd, Report report) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(&report);
  std::size_t done = 0;
  while (done < sizeof report) {
    const auto wrote = ::write(fd, bytes + done, sizeof report - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

[[noreturn]] void reportAndExit(int fd, int error) noexcept {
  writeReport(fd, {.error = error});
  ::_exit(127);
}

void closeRange(unsigned first, unsigned last, unsigned fallbackLimit) noexcept {
  if (first > last) {
    return;
  }
  if (::close_range(first, last, 0) == 0) {
    return;
  }
  for (unsigned fd = first; fd <= last && fd < fallbackLimit; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

// Runs in the started program's own process until execve.
[[noreturn]] void becomeProgram(char* program,
                                char* const* environment,
                                int nullDevice,
                                int report,
                                unsigned descriptorLimit) noexcept {
  if (::setsid() < 0) {
    reportAndExit(report, errno);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      ::sigaction(signal, &defaults, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream = 0; stream <= 2; ++stream) {
    if (::dup2(nullDevice, stream) < 0) {
      reportAndExit(report, errno);
    }
  }
  // Everything else goes; the report pipe closes itself when execve succeeds.
  const auto kept = static_cast<unsigned>(report);
  closeRange(3, kept - 1, descriptorLimit);
  closeRange(kept + 1, ~0U, descriptorLimit);
  char* arguments[] = {program, nullptr};
  ::execve(program, arguments, environment);
  reportAndExit(report, errno);
}

// Reads one report; false at the end of the pipe.
bool readReport(int fd, Report& report) {
  auto* bytes = reinterpret_cast<char*>(&report);
  std::size_t done = 0;
  while (done < sizeof report) {
    const auto got = ::read(fd, bytes + done, sizeof report - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throwPosixError(errno, "read");
    }
    if (got == 0) {
      if (done == 0) {
        return false;
      }
      throwPosixError(EIO, "read");
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

pid_t startDetachedProcess(const std::filesystem::path& executable) {
  UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened) {
    throwPosixError(errno, "open /dev/null");
  }
  // Both above the standard streams, which the program's set-up overwrites.
  const auto nullDevice = aboveStandardStreams(std::move(opened));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throwPosixError(errno, "pipe2");
  }
  UniqueFd readEnd(ends[0]);
  auto writeEnd = aboveStandardStreams(UniqueFd(ends[1]));
  std::string program = executable.string();
  // Made before the fork: the forked copy of this process may not allocate.
  auto environment = currentEnvironment();
  const auto environmentPointers = nullTerminatedPointers(environment);
  rlimit limit{};
  const unsigned descriptorLimit =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
          ? static_cast<unsigned>(limit.rlim_cur)
          : 65536u;

  // An intermediate process starts the program and ends at once, so the program is nobody's
  // child here and outlives the installer without ever having to be waited for.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    throwPosixError(errno, "fork");
  }
  if (intermediate == 0) {
    const pid_t started = ::fork();
    if (started < 0) {
      reportAndExit(writeEnd.get(), errno);
    }
    if (started == 0) {
      becomeProgram(program.data(), environmentPointers.data(), nullDevice.get(), writeEnd.get(),
                    descriptorLimit);
    }
    writeReport(writeEnd.get(), {.pid = started});
    ::_exit(0);
  }
  writeEnd.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }

  Report first;
  if (!readReport(readEnd.get(), first)) {
    throwPosixError(ECHILD, "fork");
  }
  if (first.error != 0) {
    throwPosixError(first.error, "fork");
  }
  // The pipe ends without a second report once execve has closed the program's end.
  Report second;
  if (readReport(readEnd.get(), second)) {
    throwPosixError(second.error != 0 ? second.error : EIO, "execve");
  }
  return first.pid;
}

}  // namespace varnello::platform
