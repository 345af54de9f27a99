// Starting a program that prints the monotonic clock (ns) once its window's first frame is on
// the screen, and the time that took. Plain POSIX, so that a driver needs no library of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varnello::bench {

inline std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Prints the monotonic clock, in ns, on a line of its own.
inline void printFrameTime() {
  std::printf("%lld\n", static_cast<long long>(monotonicNanoseconds()));
  std::fflush(stdout);
}

// Runs `program` with `arguments` (argv[1] on) to its end and returns what it printed; `started`
// receives the time just before it started. Ends this process when the program cannot start.
inline std::string runChild(const char* program,
                            const std::vector<const char*>& arguments,
                            std::int64_t* started) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const char* argument : arguments) {
    argv.push_back(const_cast<char*>(argument));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  *started = monotonicNanoseconds();
  if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  char buffer[256];
  ssize_t length = 0;
  while ((length = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(length));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return output;
}

// Milliseconds from start to the first frame of `program`, run with `arguments`.
inline double millisecondsToFirstFrame(const char* program,
                                       const std::vector<const char*>& arguments) {
  std::int64_t started = 0;
  const auto output = runChild(program, arguments, &started);
  return static_cast<double>(std::atoll(output.c_str()) - started) / 1e6;
}

}  // namespace varnello::bench
