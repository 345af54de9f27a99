/*
 * Draws a progress line that overwrites itself by starting with a carriage return. The first call
 * that draws fixes the moment from which the average rate is counted, so it shows no rate yet.
 * Later calls that come too soon are dropped, and the destructor ends the line only if one was
 * drawn.
 */
#include "release/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace varnello::release {

std::string rateAndTimeLeft(std::int64_t done,
                            std::int64_t expected,
                            std::chrono::steady_clock::duration elapsed) {
  const auto seconds = std::chrono::duration<double>(elapsed).count();
  if (done <= 0 || seconds < 0.5) {
    return {};
  }
  const double rate = static_cast<double>(done) / seconds;
  // 12 MB of 48 MB after 4 s give 3.0 MB/s and 36 / 3 = 12 s, shown as "0:12 left". The guard
  // above keeps the rate above zero.
  const auto left = static_cast<long long>(
      static_cast<double>(std::max<std::int64_t>(expected - done, 0)) / rate + 0.5);
  char text[80];
  if (left >= 3600) {
    std::snprintf(text, sizeof text, ", %.1f MB/s, %lld:%02lld:%02lld left", rate / 1e6,
                  left / 3600, left / 60 % 60, left % 60);
  } else {
    std::snprintf(text, sizeof text, ", %.1f MB/s, %lld:%02lld left", rate / 1e6, left / 60,
                  left % 60);
  }
  return text;
}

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
  // The expected total is exempt, or the line could stop short of 100%.
  if (shown_ && done != expected_ && now - lastShown_ < std::chrono::milliseconds(100)) {
    return;
  }
  if (!shown_) {
    firstShown_ = now;
  }
  lastShown_ = now;
  // Rounds down, so 100% appears only once done reaches expected_, or when nothing is expected.
  const auto percent = expected_ > 0 ? static_cast<int>(done * 100 / expected_) : 100;
  char line[160];
  std::snprintf(line, sizeof line, "\r%s: %.1f of %.1f MB (%d%%)", label_.c_str(),
                static_cast<double>(done) / 1e6, static_cast<double>(expected_) / 1e6, percent);
  // Padded, so that a shorter line leaves nothing of a longer one behind.
  char padded[200];
  std::snprintf(padded, sizeof padded, "%-72s",
                (line + rateAndTimeLeft(done, expected_, now - firstShown_)).c_str());
  *out_ << padded << std::flush;
  shown_ = true;
}

}  // namespace varnello::release
