#include "platform/workspace.h"

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error_domains.h"
#include "platform/process.h"
#include "platform/running_applications.h"
#include "platform/unique_fd.h"
#include "support/app_bundle.h"
#include "support/files.h"
#include "support/loader_fixtures.h"
#include "support/temp_dir.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

const std::string kIdentifier = testing::uniqueBundleIdentifier("workspace-test");

struct Opened {
  std::optional<RunningApplication> application;
  std::exception_ptr error;
  std::thread::id thread;
};

// The errno of a POSIX-domain error, 0 for no error, or -1 for anything else.
int posixCodeOf(const std::exception_ptr& error) {
  if (!error) {
    return 0;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& thrown) {
    if (isDomain(thrown.code().category(), kPosixErrorDomain)) {
      return thrown.code().value();
    }
  } catch (...) {
  }
  return -1;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  // Opens `bundle` and waits for the completion; every started process is ended with the test.
  Opened open(const fs::path& app, bool createsNewInstance = false) {
    auto promise = std::make_shared<std::promise<Opened>>();
    auto outcome = promise->get_future();
    openApplicationAtURL(
        app, {.createsNewApplicationInstance = createsNewInstance, .signedIdentifier = kIdentifier},
        [promise](std::optional<RunningApplication> application, std::exception_ptr error) {
          promise->set_value(
              {std::move(application), std::move(error), std::this_thread::get_id()});
        },
        desktop);
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto opened = outcome.get();
    if (opened.application) {
      started.add(opened.application->processIdentifier);
    }
    return opened;
  }

  // The application that opening `app` reported; a test failure when it reported none.
  RunningApplication reported(const fs::path& app, bool createsNewInstance = false) {
    auto opened = open(app, createsNewInstance);
    EXPECT_TRUE(opened.application) << app;
    return opened.application.value_or(RunningApplication{});
  }

  testing::TempDir dir;
  const fs::path bundle = dir / "Applications" / "Varnello.app";
  DesktopDataHome desktop = [home = dir / "home"] { return dataHomeFor(home, nullptr); };
  testing::ProcessGroups started;
};

std::string linkOf(const fs::path& link) {
  std::error_code error;
  return fs::read_symlink(link, error).string();
}

TEST_F(WorkspaceTest, AnAppThatIsNotRunningIsStartedDetachedAndReportedWithItsLocation) {
  testing::writeRunnableApp(bundle, kIdentifier);
  // A descriptor the installer might hold (a download socket, the folder lock) must not leak.
  const UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const auto opened = open(bundle);
  ASSERT_FALSE(opened.error);
  ASSERT_TRUE(opened.application);
  EXPECT_NE(opened.thread, std::this_thread::get_id());
  const pid_t pid = opened.application->processIdentifier;
  EXPECT_EQ(opened.application->bundleURL, bundle);
  ASSERT_TRUE(testing::waitForLaunches(bundle, 1));
  EXPECT_EQ(testing::launchesOf(bundle), std::vector<pid_t>{pid});

  EXPECT_EQ(::getsid(pid), pid);
  // Not a child of ours: nothing here ever has to wait for it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  const auto fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto* stream : {"0", "1", "2"}) {
    EXPECT_EQ(linkOf(fds / stream), "/dev/null") << stream;
  }
  for (const auto& entry : fs::directory_iterator(fds)) {
    EXPECT_NE(linkOf(entry.path()), dir.path().string()) << entry.path();
  }
}

TEST_F(WorkspaceTest, OpeningRegistersTheAppWithTheDesktopAndAFailedRegistrationFailsNothing) {
  testing::writeRunnableApp(bundle, kIdentifier, {{"CFBundleName", "Varnello Basic"}});
  fs::create_directory(dir / "home");
  const auto entry = dir / "home/.local/share/applications" / (kIdentifier + ".desktop");
  ASSERT_FALSE(open(bundle, true).error);
  EXPECT_NE(testing::readFile(entry).find("Name=Varnello Basic\n"), std::string::npos);

  // A file in the applications folder's place, then a data home that cannot be found.
  fs::remove_all(dir / "home");
  testing::writeFile(dir / "home/.local/share/applications", "");
  EXPECT_FALSE(open(bundle, true).error);
  desktop = []() -> DataHome { throw std::system_error(ENOENT, std::generic_category()); };
  EXPECT_FALSE(open(bundle, true).error);
}

TEST_F(WorkspaceTest, AskedAgainWhileItRunsTheRunningInstanceIsReportedAndNothingStarts) {
  testing::writeRunnableApp(bundle, kIdentifier);
  const auto first = reported(bundle);
  const auto again = reported(bundle);
  EXPECT_EQ(again.processIdentifier, first.processIdentifier);
  EXPECT_EQ(again.bundleURL, bundle);
  // Only when asked for a new instance is a second one started.
  EXPECT_NE(reported(bundle, true).processIdentifier, first.processIdentifier);
  ASSERT_TRUE(testing::waitForLaunches(bundle, 2));
  EXPECT_EQ(testing::launchesOf(bundle).size(), 2u);
}

TEST_F(WorkspaceTest, ACopyRunningFromAnotherFolderIsReportedAsThatCopy) {
  const auto other = dir / "Elsewhere" / "Varnello.app";
  testing::writeRunnableApp(bundle, kIdentifier);
  testing::writeRunnableApp(other, kIdentifier);
  const auto running = reported(other);
  const auto opened = reported(bundle);
  EXPECT_EQ(opened.processIdentifier, running.processIdentifier);
  EXPECT_EQ(opened.bundleURL, other);
  EXPECT_TRUE(testing::launchesOf(bundle).empty());
}

TEST_F(WorkspaceTest, ABundleThatCannotBeStartedIsTheCompletionsError) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& bundle);
    int error;
  };
  const Case cases[] = {
      {"missing executable",
       [](const fs::path& b) {
         testing::writeRunnableApp(b, kIdentifier);
         fs::remove(b / "Contents/MacOS/Varnello");
       },
       ENOENT},
      {"executable without permission",
       [](const fs::path& b) {
         testing::writeRunnableApp(b, kIdentifier);
         fs::permissions(b / "Contents/MacOS/Varnello", fs::perms::owner_read);
       },
       EACCES},
      {"no Info.plist", [](const fs::path& b) { fs::create_directories(b / "Contents/MacOS"); },
       ENOEXEC},
      {"no executable named",
       [](const fs::path& b) {
         testing::writeInfoPlist(b, {{"CFBundleIdentifier", kIdentifier}});
       },
       ENOEXEC},
      {"an executable name that leaves the bundle",
       [](const fs::path& b) {
         testing::writeScript(b / "evil", "touch \"$0.ran\"");
         testing::writeInfoPlist(
             b, {{"CFBundleIdentifier", kIdentifier}, {"CFBundleExecutable", "../../evil"}});
       },
       ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto app = dir / c.name / "Varnello.app";
    c.arrange(app);
    const auto opened = open(app);
    EXPECT_FALSE(opened.application);
    EXPECT_EQ(posixCodeOf(opened.error), c.error);
    EXPECT_FALSE(fs::exists(app / "evil.ran"));
  }
}

TEST_F(WorkspaceTest, AnExecutableThatTheLoaderRefusesIsNeverStartedAndIsTheCompletionsError) {
  struct Case {
    const char* name;
    testing::LoaderFixture fixture;
    int error;
  };
  const Case cases[] = {
      {"library missing", testing::LoaderFixture::libraryMissing, ELIBACC},
      {"symbol version missing", testing::LoaderFixture::versionMissing, ELIBACC},
      {"variable missing", testing::LoaderFixture::variableMissing, ELIBACC},
      {"complete", testing::LoaderFixture::complete, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto app = dir / c.name / "Varnello.app";
    testing::writeLoaderFixtureApp(app, kIdentifier, c.fixture);
    const auto opened = open(app);
    if (c.error != 0) {
      EXPECT_FALSE(opened.application);
      EXPECT_EQ(posixCodeOf(opened.error), c.error);
      EXPECT_TRUE(testing::launchesOf(app).empty());
      continue;
    }
    ASSERT_TRUE(opened.application);
    ASSERT_TRUE(testing::waitForLaunches(app, 1));
    // The trace's variables were the loader's alone: the app gets the installer's environment.
    const auto environment = testing::readFile(
        "/proc/" + std::to_string(opened.application->processIdentifier) + "/environ");
    EXPECT_EQ(environment.find("LD_TRACE_LOADED_OBJECTS="), std::string::npos);
    EXPECT_EQ(environment.find("LD_WARN="), std::string::npos);
  }
}

TEST_F(WorkspaceTest, RunningApplicationsAreThisUsersProcessesOfBundlesWithTheIdentifier) {
  const auto linked = dir / "Linked";
  testing::writeRunnableApp(bundle, kIdentifier);
  testing::writeRunnableApp(dir / "Other" / "Other.app", testing::uniqueBundleIdentifier("other"));
  fs::create_directory_symlink(bundle.parent_path(), linked);
  // Started through a symbolic link, the instance is still reported where it really lies.
  const pid_t pid = reported(linked / "Varnello.app", true).processIdentifier;
  ASSERT_GT(reported(dir / "Other" / "Other.app", true).processIdentifier, 0);

  const auto running = runningApplicationsWithBundleIdentifier(kIdentifier);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].processIdentifier, pid);
  EXPECT_EQ(running[0].bundleURL, fs::canonical(bundle));
  EXPECT_TRUE(
      runningApplicationsWithBundleIdentifier(testing::uniqueBundleIdentifier("nothing")).empty());

  // Once it has ended it is no longer listed, even before its parent has collected it.
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!runningApplicationsWithBundleIdentifier(kIdentifier).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(runningApplicationsWithBundleIdentifier(kIdentifier).empty());
}

// Another process of this user chose what the scan reads: an argument that names a FIFO (as
// `tail -f fifo` has), and a bundle whose Info.plist is one. Neither keeps the scan waiting, and
// neither counts as an instance.
TEST(RunningApplications, AFifoInAnotherProcesssArgumentsOrBundleNeverKeepsTheScanWaiting) {
  testing::TempDir dir;
  const auto argument = dir / "fifo";
  const auto fake = dir / "Fake.app";
  ASSERT_EQ(::mkfifo(argument.c_str(), 0600), 0);
  fs::create_directories(fake / "Contents/MacOS");
  fs::copy_file("/usr/bin/sleep", fake / "Contents/MacOS/Fake");
  ASSERT_EQ(::mkfifo((fake / "Contents/Info.plist").c_str(), 0600), 0);
  std::stop_source stop;
  ChildProcess tail("/usr/bin/tail", {"-f", argument.string()}, {.stop = stop.get_token()});
  ChildProcess sleeper(fake / "Contents/MacOS/Fake", {"60"}, {.stop = stop.get_token()});

  // A writer lets a waiting open go: this one's, should it wait, and any other scan's on the
  // machine that came across these processes meanwhile.
  const auto release = [&] {
    for (const auto& fifo : {argument, fake / "Contents/Info.plist"}) {
      const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
  };
  auto scan = std::async(std::launch::async, [] {
    return runningApplicationsWithBundleIdentifier(kIdentifier).size();
  });
  if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the scan is still waiting";
    do {
      release();
    } while (scan.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  }
  EXPECT_EQ(scan.get(), 0u);
  stop.request_stop();
  tail.waitForExit();
  sleeper.waitForExit();
  release();
}

TEST(BundleOfExecutable, OnlyAFileDirectlyInContentsMacOSOfADotAppFolderBelongsToABundle) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Varnello.app/Contents/MacOS/Varnello", "/a/Varnello.app"},
      {"/a/Varnello.app/Contents/MacOS/Helpers/Tool", nullptr},
      {"/a/Varnello.app/Contents/Resources/Varnello", nullptr},
      {"/a/Varnello/Contents/MacOS/Varnello", nullptr},
      {"/a/.app/Contents/MacOS/Varnello", nullptr},
      {"/usr/bin/sleep", nullptr},
  };
  for (const auto& [executable, bundle] : cases) {
    EXPECT_EQ(bundleOfExecutable(executable),
              bundle ? std::optional<fs::path>(bundle) : std::nullopt)
        << executable;
  }
}

}  // namespace
}  // namespace varnello::platform
