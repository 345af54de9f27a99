// Where the indeterminate sweep stands: a position locked to the wall clock, so every frame is a
// pure function of the time it is drawn at.
#pragma once

#include <functional>

namespace varnello::app {

// Seconds from 00:00:00 UTC, 1 January 2001 to now. Tests inject their own instants.
using SweepClock = std::function<double()>;

// The wall clock as a SweepClock.
double secondsSinceReferenceDate();

// The sweep's offset from the bar's leading edge at `seconds` since the reference date: the
// 84-pixel segment crosses the 240-pixel bar once every 1.2 s, from -84 (hidden) to 240 (gone).
double sweepOffsetAt(double seconds);

// The offset while motion is reduced: the segment stands still in the middle of the bar.
inline constexpr double kStillSweepOffset = 78;

}  // namespace varnello::app
