#include <gtest/gtest.h>

#include "placement/bootstrap_system_installer.h"
#include "platform/error_domains.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeScript;

TEST(Run, ReturnsTheToolsStatusAndDiscardsItsOutput) {
  TempDir dir;
  // Where the tool's own descriptors 1 and 2 point, as the system sees them.
  writeScript(dir / "noisy",
              "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
              "printf '%s %s' \"$o\" \"$e\" > \"$0.fds\"; echo out; echo err >&2; exit 0");
  writeScript(dir / "fails", "echo why >&2; exit 2");
  EXPECT_EQ(BootstrapSystemInstaller::run(dir / "noisy", {}), 0);
  EXPECT_EQ(BootstrapSystemInstaller::run(dir / "fails", {}), 2);
  EXPECT_EQ(readFile(dir / "noisy.fds"), "/dev/null /dev/null");
}

TEST(Run, PassesArgumentsAsTheyAreAndTheInstallersOwnEnvironment) {
  TempDir dir;
  ::setenv("VARNELLO_TEST_MARKER", "inherited", 1);
  writeScript(dir / "tool",
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.args\"; "
              "printf '%s' \"$VARNELLO_TEST_MARKER\" > \"$0.env\"");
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
    EXPECT_TRUE(platform::isDomain(error.code().category(), platform::kPosixErrorDomain));
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace varnello
