// test-launcher [--without-capabilities [--keep-capability NUMBER]...] [--] COMMAND [ARG...]
//
// Runs one test so that nothing it starts outlives it. The launcher is a child subreaper: a
// process that the test starts and leaves behind (a helper whose parent ended, a program started
// in a session of its own) becomes the launcher's child rather than init's, and once the test has
// ended the launcher kills whatever of that is left. It ends with whatever started it: when that
// dies (ctest killed from outside, say) the launcher gets SIGTERM and kills the test with
// everything it started. A timeout's kill of the launcher's tree reaches all of them, since none
// could leave it.
//
// With --without-capabilities, a caller that has capabilities (root) runs the test without any
// but the numbers kept (CAP_CHOWN is 0), also in every program the test starts: file permissions
// then hold for the test as for a user's programs. Without capabilities, the option changes
// nothing.
//
// Exits as the test did: with its status, or by the signal that ended it. 127 when it could not
// be started, 2 for a wrong command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The children of this process, by their parent in /proc.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const std::string self = std::to_string(::getpid());
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) {
    return found;
  }
  while (const dirent* entry = ::readdir(processes)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      continue;
    }
    // "PID (NAME) STATE PPID ...", where NAME may hold anything.
    const auto afterName = line.rfind(") ");
    if (afterName != std::string::npos &&
        std::strtol(line.c_str() + afterName + 4, nullptr, 10) == std::stol(self)) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  ::closedir(processes);
  return found;
}

// Kills every process below this one and reaps it. A killed process's own children come to this
// subreaper and are found in the next round.
void killEverythingBelow() {
  for (;;) {
    for (const pid_t child : children()) {
      ::kill(child, SIGKILL);
    }
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) {
      return;
    }
  }
}

[[noreturn]] void exitAs(int status) {
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    std::signal(number, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
  }
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

bool hasCapabilities() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:")) {
      return line.find_first_not_of("0\t ", 7) != std::string::npos;
    }
  }
  return false;
}

// Leaves only `kept` in the bounding set, and none inheritable or ambient, so that the programs
// this process runs have no other capability, root's included. In the child, before exec.
bool dropCapabilities(const std::set<int>& kept) {
  int last = CAP_LAST_CAP;
  std::ifstream("/proc/sys/kernel/cap_last_cap") >> last;
  for (int capability = 0; capability <= last; ++capability) {
    if (!kept.contains(capability) && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  for (auto& word : data) {
    word.inheritable = 0;
  }
  return ::syscall(SYS_capset, &header, data) == 0 &&
         ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool withoutCapabilities = false;
  std::set<int> kept;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view argument = argv[first];
    if (argument == "--without-capabilities") {
      withoutCapabilities = true;
    } else if (argument == "--keep-capability" && first + 1 < argc) {
      kept.insert(std::atoi(argv[++first]));
    } else {
      first += argument == "--" ? 1 : 0;
      break;
    }
  }
  if (first >= argc) {
    std::fputs(
        "usage: test-launcher [--without-capabilities [--keep-capability N]...] [--] "
        "COMMAND [ARG...]\n",
        stderr);
    return 2;
  }

  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    std::perror("test-launcher: prctl");
    return 127;
  }
  if (::getppid() != parent) {
    return 127;  // whatever started it is gone already
  }
  // Taken one at a time below, so that no handler runs between a wait and its answer.
  sigset_t watched;
  ::sigemptyset(&watched);
  for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
    ::sigaddset(&watched, number);
  }
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &watched, &before);

  const pid_t test = ::fork();
  if (test < 0) {
    std::perror("test-launcher: fork");
    return 127;
  }
  if (test == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::prctl(PR_SET_PDEATHSIG, 0);
    if (withoutCapabilities && hasCapabilities() && !dropCapabilities(kept)) {
      std::perror("test-launcher: dropping the capabilities");
      ::_exit(127);
    }
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "test-launcher: %s: %s\n", argv[first], std::strerror(errno));
    ::_exit(127);
  }

  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&watched, &info) < 0) {
      continue;
    }
    if (info.si_signo != SIGCHLD) {
      // Asked to end, or what started it died: the test ends with everything it started.
      killEverythingBelow();
      return 128 + info.si_signo;
    }
    int status = 0;
    for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (ended == test) {
        killEverythingBelow();
        exitAs(status);
      }
    }
  }
}
