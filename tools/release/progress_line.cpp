/*
 * Prints byte counts as one terminal line that overwrites itself: show() clamps and throttles each
 * report, and the destructor adds the newline only when something was printed.
 */
#include "release/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace varnello::release {

ProgressLine::~ProgressLine() {
  if (out_ && shown_) {
    *out_ << "\n" << std::flush;
  }
}

void ProgressLine::show(std::int64_t done) {
  if (!out_) {
    return;
  }
  // A package is a little larger than the files it holds.
  done = expected_ > 0 ? std::min(done, expected_) : done;
  const auto now = std::chrono::steady_clock::now();
  // The first report and one reaching the expected total bypass the throttle, so the line can end
  // at 100%.
  if (shown_ && done != expected_ && now - lastShown_ < std::chrono::milliseconds(100)) {
    return;
  }
  lastShown_ = now;
  const auto percent = expected_ > 0 ? static_cast<int>(done * 100 / expected_) : 100;
  char line[160];
  std::snprintf(line, sizeof line, "\r%s: %.1f of %.1f MB (%d%%)", label_.c_str(),
                static_cast<double>(done) / 1e6, static_cast<double>(expected_) / 1e6, percent);
  *out_ << line << std::flush;
  shown_ = true;
}

}  // namespace varnello::release
