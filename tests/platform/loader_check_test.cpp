#include "platform/loader_check.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error_domains.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/loader_fixtures.h"
#include "support/temp_dir.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;
using testing::LoaderFixture;

// The errno of the POSIX-domain error that checking `program` threw, 0 when it threw none, -1 for
// anything else.
int checkError(const fs::path& program, const std::vector<std::string>& environment) {
  try {
    checkLoaderWouldStart(program, environment);
    return 0;
  } catch (const std::system_error& error) {
    return isDomain(error.code().category(), kPosixErrorDomain) ? error.code().value() : -1;
  } catch (...) {
    return -1;
  }
}

// Starts `program` directly: true when it noted its start in `launches`, false when it ended
// first, as a program that the loader refuses does at once.
bool startsWhenRun(const fs::path& program, const fs::path& launches) {
  std::stop_source stop;
  ChildProcess run(program, {}, {.stop = stop.get_token()});
  std::jthread ender([&](std::stop_token ended) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended.stop_requested() && !fs::exists(launches) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
  });
  run.waitForExit();
  ender.request_stop();
  return fs::exists(launches);
}

TEST(LoaderCheck, RefusesExactlyWhatTheLoaderRefusesToStartAndRunsNothingOfTheProgram) {
  struct Case {
    const char* name;
    LoaderFixture fixture;
    bool refused;
  };
  const Case cases[] = {
      {"complete", LoaderFixture::complete, false},
      {"without a function it never calls", LoaderFixture::withoutUncalled, false},
      {"library missing", LoaderFixture::libraryMissing, true},
      {"version missing", LoaderFixture::versionMissing, true},
      {"variable missing", LoaderFixture::variableMissing, true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = dir / c.name / "MacOS" / "program";
    const auto launches = dir / c.name / "launches";
    testing::writeLoaderFixture(program, c.fixture);
    EXPECT_EQ(checkError(program, currentEnvironment()), c.refused ? ELIBACC : 0);
    EXPECT_FALSE(fs::exists(launches));
    // The fixture is what it claims: a start does what the check foretold.
    EXPECT_EQ(startsWhenRun(program, launches), !c.refused);
  }
}

TEST(LoaderCheck, TheLibrariesAreLookedForWhereTheStartLooks) {
  testing::TempDir dir;
  const auto program = dir / "MacOS" / "program";
  testing::writeLoaderFixture(program, LoaderFixture::libraryMissing);
  // A library found through the environment's search path is found at the start, too.
  testing::writeLoaderFixture(dir / "elsewhere" / "program", LoaderFixture::complete);
  const auto environment =
      withVariable(currentEnvironment(), "LD_LIBRARY_PATH", (dir / "elsewhere").string());
  EXPECT_EQ(checkError(program, environment), 0);
  // Reached through a link from another folder, the program still finds its libraries beside
  // its real location.
  testing::writeLoaderFixture(dir / "real" / "program", LoaderFixture::complete);
  fs::create_symlink(dir / "real" / "program", dir / "linked");
  EXPECT_EQ(checkError(dir / "linked", currentEnvironment()), 0);
}

TEST(LoaderCheck, WithoutAClearAnswerFromTheGnuLoaderTheStartDecides) {
  testing::TempDir dir;
  const auto requests = dir / "requests";
  const auto foreign = [&](const char* mode) {
    auto environment = withVariable(currentEnvironment(), "VARNELLO_FIXTURE_LOADER", mode);
    return withVariable(std::move(environment), "VARNELLO_FIXTURE_REQUESTS", requests.string());
  };
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& folder)> arrange;
    std::vector<std::string> environment;
    // What the loader named as the interpreter was asked, one line per request.
    std::string asked;
  };
  const Case cases[] = {
      {"a script",
       [](const fs::path& folder) {
         testing::writeScript(folder / "script", "exit 0");
         return folder / "script";
       },
       currentEnvironment()},
      {"no file", [](const fs::path& folder) { return folder / "missing"; }, currentEnvironment()},
      // Started, a set-ID program gets the loader's secure mode, which the trace does not have.
      {"a set-user-ID program",
       [](const fs::path& folder) {
         testing::writeLoaderFixture(folder / "program", LoaderFixture::libraryMissing);
         fs::permissions(folder / "program", fs::perms::set_uid, fs::perm_options::add);
         return folder / "program";
       },
       currentEnvironment()},
      // Asked only whether it is the GNU loader: another one would run the program for a trace.
      {"musl's loader",
       [](const fs::path& folder) {
         testing::writeLoaderFixture(folder / "program", LoaderFixture::foreignLoader);
         return folder / "program";
       },
       foreign("musl"), "--verify " + (dir / "musl's loader" / "program").string() + "\n"},
      {"a loader whose answer is too long",
       [](const fs::path& folder) {
         testing::writeLoaderFixture(folder / "program", LoaderFixture::foreignLoader);
         return folder / "program";
       },
       foreign("floods")},
      {"a loader that does not answer in time",
       [](const fs::path& folder) {
         testing::writeLoaderFixture(folder / "program", LoaderFixture::foreignLoader);
         return folder / "program";
       },
       foreign("hangs")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(requests);
    fs::create_directories(dir / c.name);
    const auto program = c.arrange(dir / c.name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(checkError(program, c.environment), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLoaderCheckTime + kTerminationGrace * 2);
    if (!c.asked.empty()) {
      EXPECT_EQ(testing::readFileIfPresent(requests), c.asked);
    }
  }
}

}  // namespace
}  // namespace varnello::platform
