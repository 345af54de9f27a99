/*
 * Checks the text that rateAndTimeLeft makes from the bytes done, the bytes expected and the time
 * elapsed.
 */
#include "release/progress_line.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace varnello::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProgressLine, ShowsTheRateAndTheTimeLeftOnceTheyCanBeTold) {
  // 10,000,000 bytes in 5 s is 2.0 MB/s, so the other 30,000,000 take 15 s. With nothing done, or
  // after just 100 ms, the text is empty.
  const struct {
    std::int64_t done;
    std::int64_t expected;
    std::chrono::steady_clock::duration elapsed;
    std::string shown;
  } cases[] = {
      {0, 40'000'000, 10s, ""},
      {1'000'000, 40'000'000, 100ms, ""},
      {10'000'000, 40'000'000, 5s, ", 2.0 MB/s, 0:15 left"},
      {40'000'000, 40'000'000, 20s, ", 2.0 MB/s, 0:00 left"},
      {1'000'000, 4'000'000'000, 1s, ", 1.0 MB/s, 1:06:39 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    EXPECT_EQ(release::rateAndTimeLeft(c.done, c.expected, c.elapsed), c.shown);
  }
}

}  // namespace
}  // namespace varnello::testing
