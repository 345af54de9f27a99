// One line of progress on a terminal, rewritten in place
// ("\rLabel: 12.0 of 48.0 MB (25%), 3.1 MB/s, 0:12 left") and ended with a newline when its owner
// is done. The rate is the average since the first bytes were shown. Without a stream it shows
// nothing, so that output that is not a terminal stays quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace varnello::release {

// ", 3.1 MB/s, 0:12 left" for `done` of `expected` bytes after `elapsed`; empty until a rate can be
// told (no bytes, or less than half a second). Pure.
std::string rateAndTimeLeft(std::int64_t done,
                            std::int64_t expected,
                            std::chrono::steady_clock::duration elapsed);

class ProgressLine {
 public:
  ProgressLine(std::ostream* out, std::string label, std::int64_t expected)
      : out_(out), label_(std::move(label)), expected_(expected) {}
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `done` of the expected bytes, at most ten times a second (the expected total always).
  // From one thread at a time.
  void show(std::int64_t done);

 private:
  std::ostream* out_;
  std::string label_;
  std::int64_t expected_;
  std::atomic<bool> shown_ = false;
  std::chrono::steady_clock::time_point firstShown_;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace varnello::release
