// One line of progress on a terminal, rewritten in place ("\rLabel: 12.0 of 48.0 MB (25%)") and
// ended with a newline when its owner is done. Without a stream it shows nothing, so that output
// that is not a terminal stays quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace varnello::release {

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
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace varnello::release
