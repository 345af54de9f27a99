#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "control/bootstrap_model.h"
#include "manifest/bootstrap_failure.h"
#include "model_fixture.h"
#include "platform/cancellation.h"
#include "platform/error_domains.h"
#include "support/app_bundle.h"
#include "support/loader_fixtures.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

using testing::FixtureBundle;
using testing::validManifest;

// How openApp() ended: normally, with a failure kind, or cancelled.
struct Outcome {
  bool returned = false;
  std::optional<BootstrapFailure> failure;
  bool cancelled = false;
  // Recorded after the try block, so it is filled in for a return, a system error and a
  // cancellation alike.
  bool continuedOnMainThread = false;
};

class LaunchHandOffTest : public ::testing::Test {
 protected:
  std::shared_ptr<BootstrapModel> modelWith(platform::Workspace workspace) {
    return BootstrapModel::create(
        {.queue = queue, .bundle = bundle.bundle(), .workspace = std::move(workspace)});
  }

  Outcome openApp(BootstrapModel& model, const fs::path& app, bool cancelFirst = false) {
    Outcome outcome;
    bool done = false;
    const auto mainThread = std::this_thread::get_id();
    // The coroutine reaches its captures through this closure, so the closure is kept in a named
    // variable that lives until the queue has been run. Launching a temporary lambda would leave
    // the captures dangling after the first suspension.
    auto body = [&]() -> platform::Task<void> {
      try {
        auto opening = model.openApp(app);
        co_await std::move(opening);
        outcome.returned = true;
      } catch (const std::system_error& error) {
        // A system error of another category leaves returned, failure and cancelled all unset, so
        // it cannot pass for one of the expected endings.
        if (error.code().category() == bootstrapFailureCategory()) {
          outcome.failure = static_cast<BootstrapFailure>(error.code().value());
        }
      } catch (const platform::CancellationError&) {
        outcome.cancelled = true;
      }
      outcome.continuedOnMainThread = std::this_thread::get_id() == mainThread;
      done = true;
    };
    const auto handle = platform::launch(queue, body());
    // The cancellation is requested before the queue is pumped below, so it is already pending
    // when the queue first runs.
    if (cancelFirst) {
      handle.cancel();
    }
    EXPECT_TRUE(queue->runUntil([&] { return done; }));
    return outcome;
  }

  testing::TempDir dir;
  FixtureBundle bundle{validManifest()};
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
};

// A workspace whose open request ends, on a thread of its own, as `answer` says.
platform::Workspace answering(
    std::function<void(const fs::path&, const platform::OpenCompletion&)> answer,
    std::vector<platform::OpenConfiguration>* configurations = nullptr) {
  platform::Workspace workspace;
  workspace.openApplication = [answer, configurations](const fs::path& app,
                                                       const platform::OpenConfiguration& config,
                                                       platform::OpenCompletion completion) {
    if (configurations) {
      configurations->push_back(config);
    }
    // The completion is called off the main thread, yet join() makes it finish before
    // openApplication returns. The model therefore has to cope with an answer that arrives during
    // the request itself, and still continue on the main queue.
    std::thread([answer, app, completion] { answer(app, completion); }).join();
  };
  return workspace;
}

// Success depends on the location reported for the running application and not on the mere absence
// of an error. Paths that reach the same folder through the link count as equal, while a different
// or absent location gives appRunning.
TEST_F(LaunchHandOffTest, TheReportedBundleDecidesTheOutcome) {
  const auto app = dir / "Applications" / "Varnello.app";
  fs::create_directories(app);
  fs::create_directory_symlink(dir / "Applications", dir / "Linked");
  const auto reporting = [](std::optional<fs::path> location) {
    return [location](const fs::path&, const platform::OpenCompletion& completion) {
      completion(platform::RunningApplication{42, location}, nullptr);
    };
  };
  const auto failingWith = [](int error) {
    return [error](const fs::path&, const platform::OpenCompletion& completion) {
      // ENOENT ends as the general launch failure, whereas ENOSPC keeps its own meaning as
      // insufficientSpace.
      completion(std::nullopt,
                 std::make_exception_ptr(std::system_error(platform::posixError(error))));
    };
  };
  struct Case {
    const char* name;
    fs::path requested;
    std::function<void(const fs::path&, const platform::OpenCompletion&)> answer;
    std::optional<BootstrapFailure> failure;
  };
  const Case cases[] = {
      {"the requested bundle", app, reporting(app)},
      {"the bundle reached through a link", dir / "Linked" / "Varnello.app", reporting(app)},
      {"reported through a link", app, reporting(dir / "Linked" / "Varnello.app")},
      {"another copy", app, reporting(dir / "Elsewhere" / "Varnello.app"),
       BootstrapFailure::appRunning},
      {"no bundle location", app, reporting(std::nullopt), BootstrapFailure::appRunning},
      {"an error", app, failingWith(ENOENT), BootstrapFailure::launch},
      {"an out-of-space error", app, failingWith(ENOSPC), BootstrapFailure::insufficientSpace},
      {"neither application nor error", app,
       [](const fs::path&, const platform::OpenCompletion& completion) {
         completion(std::nullopt, nullptr);
       },
       BootstrapFailure::launch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::OpenConfiguration> configurations;
    const auto model = modelWith(answering(c.answer, &configurations));
    const auto outcome = openApp(*model, c.requested);
    // A case without a failure must return normally, and a case with one must not.
    EXPECT_EQ(outcome.returned, !c.failure);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_TRUE(outcome.continuedOnMainThread);
    // One call makes one request, and it does not ask for a second instance, so an app that is
    // already running can be reported back.
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_FALSE(configurations[0].createsNewApplicationInstance);
    EXPECT_EQ(model->phase(), InstallerPhase::ready());
  }
}

TEST_F(LaunchHandOffTest, ACancelledTaskOpensNothing) {
  int requests = 0;
  const auto model = modelWith(answering([&](const fs::path&, const platform::OpenCompletion& c) {
    ++requests;
    // Were the request made after all, this empty answer would end in the launch failure and
    // cancelled would stay false.
    c(std::nullopt, nullptr);
  }));
  const auto outcome = openApp(*model, dir / "Varnello.app", true);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(requests, 0);
}

// The real workspace, with app bundles whose executable is a script that notes its starts.
class RealWorkspaceHandOffTest : public LaunchHandOffTest {
 protected:
  RealWorkspaceHandOffTest() { testing::writeRunnableApp(app, identifier); }
  // The processes are looked up in the destructor body, while the members and the base's temporary
  // folder still exist. Both copies are searched, because a test may have started either.
  ~RealWorkspaceHandOffTest() override {
    for (const auto& copy : {app, other}) {
      for (const pid_t pid : testing::launchesOf(copy)) {
        started.add(pid);
      }
    }
  }

  const std::string identifier = testing::uniqueBundleIdentifier("hand-off-test");
  const fs::path app = dir / "Applications" / "Varnello.app";
  const fs::path other = dir / "Elsewhere" / "Varnello.app";
  // Registered with a desktop of the test's own, never the user's.
  const std::shared_ptr<BootstrapModel> model = modelWith(platform::Workspace::system(
      [home = dir.path()] { return platform::dataHomeFor(home, nullptr); }));
  testing::ProcessGroups started;
};

TEST_F(RealWorkspaceHandOffTest, TheAppIsStartedOnceAndFoundAgainAlsoThroughALink) {
  fs::create_directory_symlink(dir / "Applications", dir / "Linked");
  EXPECT_TRUE(openApp(*model, app).returned);
  // The script notes its start some time after the open request has returned, so the test waits
  // for the first start before opening again.
  ASSERT_TRUE(testing::waitForLaunches(app, 1));
  EXPECT_TRUE(openApp(*model, dir / "Linked" / "Varnello.app").returned);
  EXPECT_TRUE(openApp(*model, app).returned);
  EXPECT_EQ(testing::launchesOf(app).size(), 1u);
}

TEST_F(RealWorkspaceHandOffTest, ACopyRunningElsewhereIsTheAppRunningFailure) {
  // Both copies carry the same identifier, so a request for one can be answered with the other
  // that is already running. The model tells them apart by location and reports appRunning, and
  // the requested copy is not started.
  testing::writeRunnableApp(other, identifier);
  ASSERT_TRUE(openApp(*model, other).returned);
  ASSERT_TRUE(testing::waitForLaunches(other, 1));
  EXPECT_EQ(openApp(*model, app).failure, BootstrapFailure::appRunning);
  EXPECT_TRUE(testing::launchesOf(app).empty());
}

TEST_F(RealWorkspaceHandOffTest, AMissingExecutableIsTheLaunchFailure) {
  // The rest of the bundle stays in place, so the failure comes from starting it and not from a
  // missing folder.
  fs::remove(app / "Contents" / "MacOS" / "Varnello");
  EXPECT_EQ(openApp(*model, app).failure, BootstrapFailure::launch);
}

// The executable exists and execve would take it; the dynamic loader would end it at once.
TEST_F(RealWorkspaceHandOffTest, AnExecutableThatTheLoaderRefusesIsTheLaunchFailure) {
  testing::writeLoaderFixtureApp(app, identifier, testing::LoaderFixture::versionMissing);
  EXPECT_EQ(openApp(*model, app).failure, BootstrapFailure::launch);
  EXPECT_TRUE(testing::launchesOf(app).empty());
}

}  // namespace
}  // namespace varnello
