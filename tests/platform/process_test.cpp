#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/error_domains.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace varnello::platform {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeScript;

TEST(ChildProcess, ArgumentsReachTheToolVerbatim) {
  TempDir dir;
  writeScript(dir / "tool", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"");
  const std::vector<std::string> arguments{"plain",  "with space", "$(touch pwned)",
                                           "'\";|&", "*",          ""};
  ChildProcess tool(dir / "tool", arguments);
  EXPECT_EQ(tool.waitForExit(), 0);
  EXPECT_EQ(readFile(dir / "tool.args"), "plain\nwith space\n$(touch pwned)\n'\";|&\n*\n\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ChildProcess, AReplacedEnvironmentIsTheOnlyOne) {
  TempDir dir;
  writeScript(dir / "tool", "env > \"$0.env\"");
  ChildProcess tool(dir / "tool", {}, {.environment = std::vector<std::string>{"ONLY=this"}});
  EXPECT_EQ(tool.waitForExit(), 0);
  EXPECT_EQ(readFile(dir / "tool.env").find("PATH="), std::string::npos);
  EXPECT_NE(readFile(dir / "tool.env").find("ONLY=this"), std::string::npos);
}

TEST(ChildProcess, WithVariableReplacesAnEarlierValue) {
  const auto env = withVariable({"A=1", "LC_ALL=de_DE", "LC_ALLX=keep"}, "LC_ALL", "C");
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "LC_ALLX=keep", "LC_ALL=C"}));
}

TEST(ChildProcess, OnlyANormalExitZeroIsZero) {
  TempDir dir;
  writeScript(dir / "exit3", "exit 3");
  writeScript(dir / "killed", "kill -9 $$");
  EXPECT_EQ(ChildProcess(dir / "exit3", {}).waitForExit(), 3);
  EXPECT_NE(ChildProcess(dir / "killed", {}).waitForExit(), 0);
}

TEST(ChildProcess, AToolThatCannotStartThrowsAPosixError) {
  TempDir dir;
  testing::writeFile(dir / "not-executable", "#!/bin/sh\n");
  for (const auto& tool : {dir / "missing", dir / "not-executable", dir.path()}) {
    try {
      ChildProcess process(tool, {});
      ADD_FAILURE() << tool << " started";
    } catch (const std::system_error& error) {
      EXPECT_TRUE(isDomain(error.code().category(), kPosixErrorDomain));
      EXPECT_NE(error.code().value(), 0);
    }
  }
}

TEST(ChildProcess, InheritsNoDescriptorOfTheCaller) {
  TempDir dir;
  const int opened = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  const int fd = ::fcntl(opened, F_DUPFD, 50);  // high, and without close-on-exec
  ::close(opened);
  ASSERT_GE(fd, 50);
  writeScript(dir / "tool", "ls /proc/self/fd > \"$0.fds\"");
  ChildProcess(dir / "tool", {}).waitForExit();
  ::close(fd);
  auto fds = readFile(dir / "tool.fds");
  EXPECT_EQ(fds.find(std::to_string(fd) + "\n"), std::string::npos) << fds;
}

// The signals of the set `name` ("SigBlk", "SigIgn") in a process status file, as a bit mask.
std::uint64_t signalSet(const std::string& status, const std::string& name) {
  const auto start = status.find(name + ":\t");
  return start == std::string::npos
             ? ~0ULL
             : std::stoull(status.substr(start + name.size() + 2, 16), nullptr, 16);
}

constexpr std::uint64_t bit(int signal) {
  return 1ULL << (signal - 1);
}

TEST(ChildProcess, StartsWithNoSignalBlockedOrIgnoredWhateverTheCallerSet) {
  TempDir dir;
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ::sigaddset(&blocked, SIGTERM);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const auto pipe = ::signal(SIGPIPE, SIG_IGN);
  const auto hangup = ::signal(SIGHUP, SIG_IGN);
  writeScript(dir / "tool", "cat /proc/self/status > \"$0.status\"");
  const int status = ChildProcess(dir / "tool", {}).waitForExit();
  ::signal(SIGHUP, hangup);
  ::signal(SIGPIPE, pipe);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  ASSERT_EQ(status, 0);
  const auto report = readFile(dir / "tool.status");
  EXPECT_EQ(signalSet(report, "SigBlk"), 0U);
  // The C library's own two signals below SIGRTMIN are its business, not the caller's.
  EXPECT_EQ(signalSet(report, "SigIgn") & (bit(SIGPIPE) | bit(SIGHUP) | bit(SIGTERM)), 0U);
}

TEST(ChildProcess, AStoppedChildThatIgnoresSIGTERMEndsWhileItsOwnerReadsItsOutput) {
  TempDir dir;
  writeScript(dir / "tool", "trap '' TERM; echo started; sleep 60; echo finished");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::stop_source source;
  ChildProcess tool(dir / "tool", {}, {.standardOutput = ends[1], .stop = source.get_token()});
  ::close(ends[1]);

  const auto began = std::chrono::steady_clock::now();
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
    source.request_stop();  // the requesting thread is not kept waiting for the child
  }
  ::close(ends[0]);
  EXPECT_NE(tool.waitForExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(output, "started\n");
}

// The installer killed with SIGKILL while a tool runs: the tool ends with it at once, although it
// runs in a process group of its own that no signal meant for the installer reaches.
TEST(ChildProcess, AToolEndsAtOnceWhenItsParentIsKilled) {
  TempDir dir;
  writeScript(dir / "tool", "echo $$ > \"$0.part\"; mv \"$0.part\" \"$0.pid\"; exec sleep 60");
  std::stop_source stop;
  ChildProcess parent(VARNELLO_SPAWNING_PARENT,
                      {(dir / "parent").string(), (dir / "tool").string()},
                      {.stop = stop.get_token()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir / "tool.pid") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto written = testing::readFileIfPresent(dir / "tool.pid");
  ASSERT_FALSE(written.empty()) << "the tool did not start";
  const pid_t tool = std::stoi(written);
  const pid_t installer = std::stoi(readFile(dir / "parent"));
  ASSERT_TRUE(testing::isRunning(tool));

  ASSERT_EQ(::kill(installer, SIGKILL), 0);
  EXPECT_TRUE(testing::endsWithin(tool, std::chrono::seconds(2)));
  EXPECT_EQ(parent.waitForExit(), SIGKILL);
  ::kill(tool, SIGKILL);  // whatever the outcome, nothing of the test stays behind
}

}  // namespace
}  // namespace varnello::platform
