// Downloads whose host-name lookup never gets an answer. The whole executable runs in a private
// network whose only name server is silent (stalled_resolver.h); without the namespaces the tests
// are skipped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "download/bootstrap_download.h"
#include "download/download_fixture.h"
#include "download/stalled_resolver.h"
#include "platform/main_queue.h"
#include "platform/task.h"

namespace varnello {
namespace {

using testing::failureOf;
using testing::manifestFor;

class PrivateNetworkEnvironment final : public ::testing::Environment {
 public:
  // Runs before any test, while the process has no other thread yet.
  void SetUp() override { testing::enterPrivateNetwork(); }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto refused = testing::enterPrivateNetwork()) {
      GTEST_SKIP() << "no private network with a silent name server here: " << *refused;
    }
    nameServer.emplace();
    std::filesystem::create_directory(folder);
  }

  // Starts a download from the silent server's host and returns once its lookup is under way.
  platform::TaskHandle fetchUntilTheLookupWaits(std::unique_ptr<BootstrapDownload>& download) {
    const auto url = std::string("https://") + testing::kStalledHostName + "/package";
    download =
        std::make_unique<BootstrapDownload>(manifestFor(url, 7), folder / "Download.bin", nullptr);
    auto body = [](BootstrapDownload& d, std::exception_ptr& into,
                   bool& ended) -> platform::Task<void> {
      try {
        co_await d.fetch();
      } catch (...) {
        into = std::current_exception();
      }
      ended = true;
    };
    const auto before = nameServer->queries();
    auto handle = platform::launch(queue, body(*download, error, done));
    EXPECT_TRUE(
        queue->runUntil([&] { return nameServer->queries() > before; }, std::chrono::seconds(10)))
        << "the lookup never asked the name server";
    return handle;
  }

  testing::TempDir dir;
  const std::filesystem::path folder = dir / "staging";
  std::optional<testing::StalledNameServer> nameServer;
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
  std::exception_ptr error;
  bool done = false;
};

TEST_F(NameLookupTest, CancellingDuringTheLookupEndsTheFetchWithoutWaitingForIt) {
  for (const bool throughTheTask : {false, true}) {
    SCOPED_TRACE(throughTheTask ? "the awaiting task is cancelled" : "cancel() is called");
    error = nullptr;
    done = false;
    std::unique_ptr<BootstrapDownload> download;
    const auto handle = fetchUntilTheLookupWaits(download);
    std::thread([&] {
      if (throughTheTask) {
        handle.cancel();
      } else {
        download->cancel();
      }
    }).join();
    // The name server stays silent for far longer than this. Should the fetch wait, the server
    // answers after all, so that the test fails instead of hanging.
    const bool ended = queue->runUntil([&] { return done; }, std::chrono::seconds(5));
    if (!ended) {
      nameServer.reset();
    }
    ASSERT_TRUE(ended) << "the fetch waited for the name lookup";
    EXPECT_EQ(failureOf(error), BootstrapFailure::cancelled);
    EXPECT_TRUE(testing::entriesOf(folder).empty());
  }
}

TEST_F(NameLookupTest, DestroyingADownloadDuringTheLookupDoesNotWaitForIt) {
  std::unique_ptr<BootstrapDownload> download;
  fetchUntilTheLookupWaits(download);
  // Should the destructor wait for the lookup, the watchdog lets the name server answer after a
  // while, so that the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable destroyed;
  bool ended = false;
  std::atomic<bool> released = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!destroyed.wait_for(lock, std::chrono::seconds(5), [&] { return ended; })) {
      released = true;
      nameServer.reset();
    }
  });
  download.reset();
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  destroyed.notify_all();
  watchdog.join();
  EXPECT_FALSE(released) << "the destructor waited for the name lookup";
  ASSERT_TRUE(queue->runUntil([&] { return done; }));
  EXPECT_EQ(failureOf(error), BootstrapFailure::cancelled);
  EXPECT_TRUE(testing::entriesOf(folder).empty());
}

}  // namespace
}  // namespace varnello
