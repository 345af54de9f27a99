// Suspending a task on work that finishes elsewhere: one-shot continuations, cancellation handlers.
#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/task.h"

namespace varnello::platform {

namespace detail {

// g++ 12 may destroy a temporary of the full expression around a co_await twice (seen with
// closures and other objects that own resources). The awaitable factories below therefore take
// such an argument only as a named object (an lvalue, which they copy); an argument that owns
// nothing may be written in place.
template <class Argument>
inline constexpr bool kSafeInsideCoAwait =
    std::is_lvalue_reference_v<Argument> ||
    std::is_trivially_destructible_v<std::remove_cvref_t<Argument>>;

struct ContextAwaiter : ContextReader {
  std::shared_ptr<TaskContext> await_resume() const noexcept { return context; }
};
}  // namespace detail

namespace detail {
template <class T, class Handler>
Task<T> awaitWithCancellationHandler(Task<T> operation, Handler handler) {
  const auto context = co_await ContextAwaiter{};
  std::optional<std::stop_callback<Handler>> registration;
  registration.emplace(context->stop.get_token(), std::move(handler));
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
    registration.reset();
  } else {
    auto result = co_await std::move(operation);
    registration.reset();
    co_return result;
  }
}
}  // namespace detail

// `co_await withCancellationHandler(operation, handler)`: awaits `operation` as part of the current
// task; while it runs, cancelling the task calls handler() on the cancelling thread (at once when
// the task is cancelled already). The handler is removed before the result is handed on. A
// handler that owns resources must be passed as a named object (see kSafeInsideCoAwait).
template <class T, class Handler>
requires std::is_invocable_v < std::remove_cvref_t<Handler>
& > Task<T> withCancellationHandler(Task<T> operation, Handler&& handler) {
  static_assert(detail::kSafeInsideCoAwait<Handler>,
                "name a handler that owns resources and pass the name");
  return detail::awaitWithCancellationHandler<T, std::remove_cvref_t<Handler>>(
      std::move(operation), std::remove_cvref_t<Handler>(std::forward<Handler>(handler)));
}

// A one-shot resumption handle for a suspended task. resume() or fail() may be called from any
// thread, once; the task then continues on its main queue with the value or the error.
template <class T>
class Continuation {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  struct State {
    std::weak_ptr<MainQueue> queue;
    std::coroutine_handle<> waiter;
    std::mutex mutex;
    bool resumed = false;                                              // guarded by mutex
    std::variant<std::monostate, Stored, std::exception_ptr> outcome;  // written once, then read
  };

  explicit Continuation(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

  template <class... V>
  void resume(V&&... value) const {
    settle([&](auto& outcome) { outcome.template emplace<1>(std::forward<V>(value)...); });
  }
  void fail(std::exception_ptr error) const {
    settle([&](auto& outcome) { outcome.template emplace<2>(std::move(error)); });
  }

 private:
  template <class Store>
  void settle(Store store) const {
    {
      std::lock_guard lock(state_->mutex);
      assert(!state_->resumed && "a continuation is resumed exactly once");
      if (std::exchange(state_->resumed, true)) {
        return;
      }
      store(state_->outcome);
    }
    if (const auto queue = state_->queue.lock()) {
      queue->post([waiter = state_->waiter] { waiter.resume(); });
    }
  }

  std::shared_ptr<State> state_;
};

namespace detail {
template <class T, class Start>
struct ContinuationAwaiter {
  Start start;
  std::function<void()> onCancel;
  std::shared_ptr<typename Continuation<T>::State> state;
  std::optional<std::stop_callback<std::function<void()>>> cancelHandler;

  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  void await_suspend(std::coroutine_handle<P> caller) noexcept {
    const auto& context = caller.promise().context;
    state = std::make_shared<typename Continuation<T>::State>();
    state->queue = context->queue;
    state->waiter = caller;
    if (onCancel) {
      cancelHandler.emplace(context->stop.get_token(), std::move(onCancel));
    }
    Continuation<T> continuation(state);
    try {
      start(continuation);
    } catch (...) {
      continuation.fail(std::current_exception());
    }
  }
  T await_resume() {
    cancelHandler.reset();
    if (auto* error = std::get_if<2>(&state->outcome)) {
      std::rethrow_exception(*error);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(std::get<1>(state->outcome));
    }
  }
};
}  // namespace detail

namespace detail {

// Builds the awaiter without that check, for factories that make their arguments themselves.
template <class T, class Start>
ContinuationAwaiter<T, std::remove_cvref_t<Start>> makeContinuationAwaiter(
    Start&& start,
    std::function<void()> onCancel) {
  return {std::forward<Start>(start), std::move(onCancel), nullptr, std::nullopt};
}

struct NoCancellationHandler {
  void operator()() const noexcept {}
};

}  // namespace detail

// `co_await suspendWithContinuation<T>(start, onCancel)`: suspends the awaiting task, calls
// start(Continuation<T>) on the awaiting thread and waits until the continuation is resumed. While
// it waits, cancelling the task calls onCancel() on the cancelling thread (at once, before start,
// when the task was cancelled already). An exception that escapes start fails the wait with it.
// A start or onCancel that owns resources must be passed as a named object; see above.
template <class T, class Start, class OnCancel = detail::NoCancellationHandler>
auto suspendWithContinuation(Start&& start, OnCancel&& onCancel = {}) {
  static_assert(detail::kSafeInsideCoAwait<Start> && detail::kSafeInsideCoAwait<OnCancel>,
                "name a start or onCancel that owns resources and pass the name");
  std::function<void()> handler;
  if constexpr (!std::is_same_v<std::remove_cvref_t<OnCancel>, detail::NoCancellationHandler>) {
    handler = std::forward<OnCancel>(onCancel);
  }
  return detail::makeContinuationAwaiter<T>(std::forward<Start>(start), std::move(handler));
}

}  // namespace varnello::platform
