#include "app/run_wind_down.h"

#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/qt_main_queue.h"
#include "platform/background.h"
#include "platform/continuation.h"

namespace varnello::testing {
namespace {

using namespace std::chrono_literals;

platform::Task<void> backgroundThenMark(bool& marked) {
  const auto work = [](std::stop_token) { std::this_thread::sleep_for(200ms); };
  co_await platform::runInBackground(work);
  marked = true;
}

platform::Task<void> neverEnding() {
  // Nothing ever resumes it: a stage that does not answer its cancellation.
  co_await platform::suspendWithContinuation<void>([](platform::Continuation<void>) {});
}

TEST(RunWindDown, ServesTheMainQueueUntilTheRunHasFinished) {
  auto queue = std::make_shared<app::QtMainQueue>();
  bool marked = false;
  const auto run = platform::launch(queue, backgroundThenMark(marked));
  QElapsedTimer clock;
  clock.start();
  app::letRunWindDown(run, 20s);
  EXPECT_TRUE(run.isFinished());
  EXPECT_TRUE(marked);
  EXPECT_LT(clock.elapsed(), 10'000);
  queue->close();
}

TEST(RunWindDown, GivesUpAtTheLimitOnARunThatDoesNotEnd) {
  auto queue = std::make_shared<app::QtMainQueue>();
  const auto run = platform::launch(queue, neverEnding());
  QElapsedTimer clock;
  clock.start();
  app::letRunWindDown(run, 300ms);
  EXPECT_FALSE(run.isFinished());
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_LT(clock.elapsed(), 10'000);
  queue->close();
}

TEST(RunWindDown, ReturnsAtOnceWithoutARun) {
  QElapsedTimer clock;
  clock.start();
  app::letRunWindDown(std::nullopt, 20s);
  EXPECT_LT(clock.elapsed(), 10'000);
}

}  // namespace
}  // namespace varnello::testing
