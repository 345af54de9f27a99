#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/file_errors.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace varnello::platform {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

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

}  // namespace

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
  auto argvPointers = pointers(argv);
  std::vector<std::string> env = options.environment.value_or(std::vector<std::string>{});
  auto envPointers = pointers(env);
  char* const* envp = options.environment ? envPointers.data() : environ;

  pid_t pid = -1;
  check(::posix_spawn(&pid, tool.c_str(), actions.get(), nullptr, argvPointers.data(), envp),
        "posix_spawn");
  pid_ = pid;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    waitForExit();
  }
}

int ChildProcess::waitForExit() {
  if (status_) {
    return *status_;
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
