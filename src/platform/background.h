// Runs blocking work away from the main thread.
#pragma once

#include <exception>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/continuation.h"

namespace varnello::platform {

// Lowers the calling thread to the priority of utility work. Failures are ignored.
void lowerCurrentThreadPriority() noexcept;

// `co_await runInBackground(body)`: runs body(std::stop_token) on a new detached thread at utility
// priority and continues the awaiting task on its main queue with the body's value, or rethrows the
// body's exception unchanged. Cancelling the awaiting task, also before this call, requests stop on
// the token; the body is never interrupted and stops early only where it checks the token itself.
// A body that owns resources (captures a string or a path by copy, say) must be passed as a named
// object, which is copied: g++ 12 may destroy such a temporary inside a co_await twice.
template <class Body>
requires std::is_invocable_v < std::remove_cvref_t<Body>
&, std::stop_token > auto runInBackground(Body&& body) {
  static_assert(detail::kSafeInsideCoAwait<Body>,
                "name a body that owns resources and pass the name");
  using Work = std::remove_cvref_t<Body>;
  using Result = std::invoke_result_t<Work&, std::stop_token>;
  auto stop = std::make_shared<std::stop_source>();
  return detail::makeContinuationAwaiter<Result>(
      [stop, work = Work(std::forward<Body>(body))](Continuation<Result> continuation) mutable {
        std::thread([stop, work = std::move(work), continuation]() mutable {
          lowerCurrentThreadPriority();
          try {
            if constexpr (std::is_void_v<Result>) {
              work(stop->get_token());
              continuation.resume();
            } else {
              continuation.resume(work(stop->get_token()));
            }
          } catch (...) {
            continuation.fail(std::current_exception());
          }
        }).detach();
      },
      [stop] { stop->request_stop(); });
}

}  // namespace varnello::platform
