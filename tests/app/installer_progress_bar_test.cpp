#include "app/installer_progress_bar.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace varnello::app {
namespace {

using Indicator = InstallerProgressBar::Indicator;

TEST(SweepOffset, FollowsTheWallClockAcrossTheBarEvery1Point2Seconds) {
  struct Case {
    double seconds;
    double offset;
  };
  // 600 s is 500 periods of 1.2 s; 789 999 999.6 s (in 2026) is 658 333 333 periods.
  for (const auto& c :
       {Case{600, -84}, Case{600.3, -3}, Case{600.6, 78}, Case{601.19, 237.3},
        Case{601.2 + 0.6, 78}, Case{789'999'999.6 + 0.6, 78}, Case{789'999'999.6 + 0.9, 159}}) {
    EXPECT_NEAR(sweepOffsetAt(c.seconds), c.offset, 1e-4) << c.seconds;
  }
}

class ProgressBarTest : public ::testing::Test {
 protected:
  qsizetype timers() const { return bar.findChildren<QTimer*>().size(); }

  double now = 600.3;
  FixedReduceMotion reduceMotion;
  InstallerProgressBar bar{reduceMotion, [this] { return now; }};
};

TEST_F(ProgressBarTest, SweepsWithTheInjectedClockOnATimerOfAtMost30FramesASecond) {
  bar.showIndicator(Indicator::sweep, 0, std::nullopt);
  EXPECT_NEAR(bar.sweepOffset(), -3, 1e-4);
  now += 0.3;
  EXPECT_NEAR(bar.sweepOffset(), 78, 1e-4);
  const auto frames = bar.findChildren<QTimer*>();
  ASSERT_EQ(frames.size(), 1);
  EXPECT_TRUE(frames[0]->isActive());
  EXPECT_GE(frames[0]->interval(), 34);
  EXPECT_EQ(frames[0]->timerType(), Qt::PreciseTimer);
}

TEST_F(ProgressBarTest, HasNoTimerWhileDeterminateOrEmpty) {
  bar.showIndicator(Indicator::sweep, 0, std::nullopt);
  ASSERT_EQ(timers(), 1);
  bar.showIndicator(Indicator::fill, 0.5, 50);
  EXPECT_EQ(timers(), 0);
  bar.showIndicator(Indicator::none, 0, std::nullopt);
  EXPECT_EQ(timers(), 0);
}

TEST_F(ProgressBarTest, StandsStillWithoutATimerWhileMotionIsReducedAndSwitchesAtOnce) {
  reduceMotion.set(true);
  bar.showIndicator(Indicator::sweep, 0, std::nullopt);
  EXPECT_EQ(timers(), 0);
  EXPECT_EQ(bar.sweepOffset(), kStillSweepOffset);
  now += 0.5;
  EXPECT_EQ(bar.sweepOffset(), kStillSweepOffset);

  reduceMotion.set(false);
  EXPECT_EQ(timers(), 1);
  EXPECT_NEAR(bar.sweepOffset(), sweepOffsetAt(now), 1e-9);
  reduceMotion.set(true);
  EXPECT_EQ(timers(), 0);
  EXPECT_EQ(bar.sweepOffset(), kStillSweepOffset);
}

}  // namespace
}  // namespace varnello::app
