#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
      EXPECT_TRUE(std::string_view(error.what()).starts_with("execve")) << error.what();
    }
  }
}

// What process_report wrote about how it was started.
struct StartReport {
  std::map<int, std::string> descriptors;  // each open descriptor's target
  std::uint64_t blocked = ~0ULL;
  std::uint64_t ignored = ~0ULL;
};

StartReport readStartReport(const std::filesystem::path& file) {
  StartReport report;
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("descriptor ")) {
      const auto space = line.find(' ', 11);
      report.descriptors[std::stoi(line.substr(11, space - 11))] = line.substr(space + 1);
    } else if (line.starts_with("SigBlk:\t")) {
      report.blocked = std::stoull(line.substr(8), nullptr, 16);
    } else if (line.starts_with("SigIgn:\t")) {
      report.ignored = std::stoull(line.substr(8), nullptr, 16);
    }
  }
  return report;
}

StartReport startReportOfATool(const TempDir& dir) {
  const int status =
      ChildProcess(VARNELLO_PROCESS_REPORT, {(dir / "report").string()}).waitForExit();
  EXPECT_EQ(status, 0);
  return readStartReport(dir / "report");
}

TEST(ChildProcess, AToolGetsItsStandardStreamsAndNoOtherDescriptorOfTheCaller) {
  TempDir dir;
  // Neither close-on-exec: one below the descriptors that the start itself opens, one far above.
  const int low = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  const int high = ::fcntl(low, F_DUPFD, 50);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 50);
  auto report = startReportOfATool(dir);
  ::close(high);
  ::close(low);
  std::vector<int> open;
  for (const auto& [fd, target] : report.descriptors) {
    open.push_back(fd);
  }
  EXPECT_EQ(open, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(report.descriptors[1], "/dev/null");
  EXPECT_EQ(report.descriptors[2], "/dev/null");
}

// A program started without standard streams (`program 0<&- 1>&- 2>&-`) still starts its
// tools, and they get the null device for the streams it had none of.
TEST(ChildProcess, AParentWithoutStandardStreamsStartsToolsWithTheNullDeviceAsTheirs) {
  TempDir dir;
  const int status = ChildProcess(VARNELLO_SPAWNING_PARENT,
                                  {"--without-standard-streams", (dir / "parent").string(),
                                   VARNELLO_PROCESS_REPORT, (dir / "report").string()})
                         .waitForExit();
  ASSERT_EQ(status, 0) << "126: the tool could not be started";
  EXPECT_EQ(readStartReport(dir / "report").descriptors,
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

constexpr std::uint64_t bit(int signal) {
  return 1ULL << (signal - 1);
}

// Read by the tool itself: a shell in between would set a mask of its own.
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
  const auto report = startReportOfATool(dir);
  ::signal(SIGHUP, hangup);
  ::signal(SIGPIPE, pipe);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  EXPECT_EQ(report.blocked, 0U);
  // The C library's own two signals below SIGRTMIN are its business, not the caller's.
  EXPECT_EQ(report.ignored & (bit(SIGPIPE) | bit(SIGHUP) | bit(SIGTERM)), 0U);
}

// The tool ignores SIGTERM and waits for a helper it started, which ends cleanly on SIGTERM: only
// a signal to the tool's whole group reaches the helper before the SIGKILL after the grace.
TEST(ChildProcess, AStopSendsSIGTERMToWhatTheToolStartedToo) {
  TempDir dir;
  writeScript(dir / "helper",
              "trap 'echo ended > \"$0.ended\"; exit 0' TERM; echo > \"$0.ready\"; "
              "while :; do sleep 0.05; done");
  writeScript(dir / "tool", "\"$1\" & trap '' TERM; wait");
  std::stop_source stop;
  ChildProcess tool(dir / "tool", {(dir / "helper").string()}, {.stop = stop.get_token()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir / "helper.ready") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "helper.ready")) << "the helper did not start";
  stop.request_stop();
  tool.waitForExit();
  EXPECT_EQ(testing::readFileIfPresent(dir / "helper.ended"), "ended\n");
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
