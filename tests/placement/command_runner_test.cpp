/*
 * Runs small shell scripts through the installer's run function and checks what comes back: the
 * exit status, a launch error, or the cancellation error after a stop. Since a script's output is
 * discarded, it records what it saw in files named after itself through "$0", and the test reads
 * those once run has ended.
 */
#include <chrono>
#include <csignal>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "placement/bootstrap_system_installer.h"
#include "platform/cancellation.h"
#include "platform/error_domains.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

using testing::isRunning;
using testing::readFile;
using testing::TempDir;
using testing::writeScript;

TEST(Run, ReturnsTheToolsStatusAndDiscardsItsOutput) {
  TempDir dir;
  // Where the tool's own descriptors 1 and 2 point, as the system sees them.
  writeScript(dir / "noisy",
              "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
              "printf '%s %s' \"$o\" \"$e\" > \"$0.fds\"; echo out; echo err >&2; exit 0");
  // A status other than zero is an ordinary result of run, not an exception; the caller decides
  // what it means.
  writeScript(dir / "fails", "echo why >&2; exit 2");
  EXPECT_EQ(BootstrapSystemInstaller::run(dir / "noisy", {}), 0);
  EXPECT_EQ(BootstrapSystemInstaller::run(dir / "fails", {}), 2);
  EXPECT_EQ(readFile(dir / "noisy.fds"), "/dev/null /dev/null");
}

// The status goes straight from run into expansionFailure, so the two are checked as a pair. 73
// gives insufficientSpace, while its neighbour 74 and a plain 1 give installation.
TEST(Run, OnlyTheExpansionsOutOfSpaceStatusIsInsufficientSpace) {
  TempDir dir;
  const struct {
    const char* tool;
    BootstrapFailure failure;
  } cases[] = {
      {"exit 73", BootstrapFailure::insufficientSpace},
      {"exit 1", BootstrapFailure::installation},
      {"exit 74", BootstrapFailure::installation},
      // A tool ended by SIGQUIT reports the signal's number, 3.
      {"kill -QUIT $$", BootstrapFailure::installation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    writeScript(dir / "pkgutil", c.tool);
    EXPECT_EQ(BootstrapSystemInstaller::expansionFailure(
                  BootstrapSystemInstaller::run(dir / "pkgutil", {"--expand-full"})),
              c.failure);
  }
}

TEST(Run, PassesArgumentsAsTheyAreAndTheInstallersOwnEnvironment) {
  TempDir dir;
  ::setenv("VARNELLO_TEST_MARKER", "inherited", 1);
  writeScript(dir / "tool",
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.args\"; "
              "printf '%s' \"$VARNELLO_TEST_MARKER\" > \"$0.env\"");
  // A shell that parsed these would strip the quotes, run $(x) and end the command at the
  // semicolon. The brackets the script prints around each argument also show a split at a space.
  const std::vector<std::string> arguments{"--expand-full", dir.path() / "My \"Pkg\" $(x).pkg",
                                           "; rm -rf /"};
  EXPECT_EQ(BootstrapSystemInstaller::run(dir / "tool", arguments), 0);
  EXPECT_EQ(readFile(dir / "tool.args"),
            "[--expand-full][" + (dir.path() / "My \"Pkg\" $(x).pkg").string() + "][; rm -rf /]");
  EXPECT_EQ(readFile(dir / "tool.env"), "inherited");
  ::unsetenv("VARNELLO_TEST_MARKER");
}

TEST(Run, AMissingToolThrowsItsLaunchError) {
  TempDir dir;
  try {
    BootstrapSystemInstaller::run(dir / "missing", {"--verify"});
    FAIL() << "a missing tool started";
  } catch (const std::system_error& error) {
    // The same number means something else in another category, so the domain is checked as well
    // as the value.
    EXPECT_TRUE(platform::isDomain(error.code().category(), platform::kPosixErrorDomain));
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

TEST(Run, AStopEndsTheToolAndWhatItStartedThenThrowsCancellation) {
  const struct {
    const char* name;
    const char* trap;  // the tool's answer to SIGTERM, which what it starts inherits
  } cases[] = {
      {"a tool that ends on SIGTERM", ""},
      {"a tool that ignores SIGTERM", "trap '' TERM; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The child's pid is written before the tool's own, so both files can be read once tool.pid
    // has content. If only the child were ended, `wait` would return and the touch would leave
    // tool.ran behind.
    writeScript(dir / "tool", std::string(c.trap) +
                                  "sleep 60 & echo $! > \"$0.child\"; "
                                  "echo $$ > \"$0.pid\"; wait; touch \"$0.ran\"");
    std::stop_source source;
    // run blocks this thread, so the stop has to come from another one. It waits for tool.pid for
    // up to 6000 x 10 ms = 60 s and then requests the stop in either case.
    std::jthread stopper([&] {
      for (int i = 0; i < 6000 && testing::readFileIfPresent(dir / "tool.pid").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      source.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(BootstrapSystemInstaller::run(dir / "tool", {}, source.get_token()),
                 platform::CancellationError);
    // The child sleeps for 60 s, so a return within 30 s shows that run did not simply wait for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    stopper.join();
    // Checked at once and without a wait: the tool has to be gone by the time run throws.
    EXPECT_FALSE(isRunning(std::stoi(readFile(dir / "tool.pid"))));
    EXPECT_TRUE(testing::endsWithin(std::stoi(readFile(dir / "tool.child"))));
    EXPECT_FALSE(std::filesystem::exists(dir / "tool.ran"));
  }
}

TEST(Run, AStopRequestedBeforehandStartsNothing) {
  TempDir dir;
  writeScript(dir / "tool", "touch \"$0.ran\"");
  std::stop_source source;
  source.request_stop();
  // The stop has to be noticed before the launch, as the script's first and only command would
  // leave tool.ran.
  EXPECT_THROW(BootstrapSystemInstaller::run(dir / "tool", {}, source.get_token()),
               platform::CancellationError);
  EXPECT_FALSE(std::filesystem::exists(dir / "tool.ran"));
}

}  // namespace
}  // namespace varnello
