// The thin progress bar under the icon: a track with either a gold fill as wide as the progress,
// a gold segment sweeping across it, or nothing. While it sweeps, a timer redraws it at most 30
// times a second; the timer exists only then, and not at all while motion is reduced.
// Main thread.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/reduce_motion.h"
#include "app/sweep_clock.h"

namespace varnello::app {

class InstallerProgressBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 4;
  static constexpr int kSegmentWidth = 84;

  enum class Indicator { fill, sweep, none };

  // `reduceMotion` must outlive the bar.
  InstallerProgressBar(ReduceMotion& reduceMotion, SweepClock clock, QWidget* parent = nullptr);

  // Shows `indicator`; `progress` (0 to 1) sets the fill's width. `percent`, when given, is what
  // assistive technology reads as the bar's value ("42%"); without it the value is empty.
  void showIndicator(Indicator indicator, double progress, std::optional<std::int64_t> percent);

  Indicator indicator() const noexcept { return indicator_; }
  double fillWidth() const noexcept { return progress_ * kWidth; }
  // Where the segment starts, from the bar's leading edge, if it were drawn now.
  double sweepOffset() const;
  // What assistive technology reads as the bar's value.
  const QString& accessibleValue() const noexcept { return value_; }
  const std::optional<std::int64_t>& accessiblePercent() const noexcept { return percent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateTimer();

  ReduceMotion& reduceMotion_;
  SweepClock clock_;
  Indicator indicator_ = Indicator::fill;
  double progress_ = 0;
  std::optional<std::int64_t> percent_;
  QString value_;
  std::unique_ptr<QTimer> frames_;  // only while the segment moves
};

}  // namespace varnello::app
