// The task system's cancellation error, and the cancellation point of blocking work.
#pragma once

#include <exception>
#include <stop_token>

namespace varnello::platform {

// Thrown where cancelled work stops. It belongs to no error domain, so classifying it gives the
// caller's fallback; callers that must tell a cancellation apart ask their task, not the error.
class CancellationError final : public std::exception {
 public:
  const char* what() const noexcept override { return "The task was cancelled."; }
};

// Cancellation point for blocking work: throws CancellationError once stop has been requested.
inline void checkCancellation(const std::stop_token& stop) {
  if (stop.stop_requested()) {
    throw CancellationError();
  }
}

}  // namespace varnello::platform
