// Coroutine tasks bound to the main queue.
//
// A Task<T> is a lazily started coroutine. Awaiting it from another Task runs it as part of the
// awaiting task: it shares that task's main queue and cancellation state, as a structured child.
// launch() starts a top-level task on the main queue and returns a TaskHandle through which it can
// be cancelled from any thread. Cancellation is cooperative: it requests stop on the task's
// std::stop_source, and the task notices at its cancellation points and wherever an awaited
// operation has registered a handler for it (runInBackground, suspendWithContinuation and
// withCancellationHandler in continuation.h).
//
// Every resumption after a suspension goes through the main queue, so the body of a task always
// runs on the main thread, whatever thread finished the work it waited for.
#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/cancellation.h"
#include "platform/main_queue.h"

namespace varnello::platform {

// State shared by one launched task and every coroutine it awaits.
struct TaskContext {
  explicit TaskContext(const std::shared_ptr<MainQueue>& q) : queue(q) {}
  // Held weakly: the queue holds the task's pending steps, and whoever made the queue owns it.
  // Once it is gone, nothing can resume the task any more.
  const std::weak_ptr<MainQueue> queue;
  std::stop_source stop;               // any thread
  std::atomic<bool> finished = false;  // set on the main thread when the task's body has ended
};

// A handle to a launched task. Dropping it neither cancels nor waits for the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<TaskContext> context) : context_(std::move(context)) {}

  // Requests cancellation. Any thread, any number of times, also after the task has ended.
  void cancel() const noexcept {
    if (context_) {
      context_->stop.request_stop();
    }
  }
  // Whether cancel() has been called. Any thread.
  bool isCancelled() const noexcept { return context_ && context_->stop.stop_requested(); }
  // Whether the task's body has run to its end. Any thread.
  bool isFinished() const noexcept { return context_ && context_->finished.load(); }

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) noexcept {
    return a.context_ == b.context_;
  }

 private:
  std::shared_ptr<TaskContext> context_;
};

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::shared_ptr<TaskContext> context;
  std::coroutine_handle<> continuation;  // the awaiting coroutine; none for a launched task
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& promise = self.promise();
      if (promise.continuation) {
        return promise.continuation;
      }
      // A launched task: nobody awaits it, so its frame ends here.
      const auto ownContext = std::move(promise.context);
      self.destroy();
      ownContext->finished = true;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  requires std::convertible_to<U, T>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> caller) noexcept {
      handle.promise().context = caller.promise().context;
      handle.promise().continuation = caller;
      return handle;
    }
    T await_resume() {
      auto& promise = handle.promise();
      if (promise.error) {
        std::rethrow_exception(promise.error);
      }
      if constexpr (!std::is_void_v<T>) {
        return std::move(*promise.value);
      }
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

  // Gives up ownership of the frame; used by launch().
  Handle release() noexcept { return std::exchange(handle_, {}); }

 private:
  void reset() noexcept {
    if (handle_) {
      std::exchange(handle_, {}).destroy();
    }
  }
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts `task` as a new top-level task: its first step runs on `queue`, after the work already
// posted there, so launch() itself returns before any of the task's code has run. A task whose
// first step never runs (the queue is torn down first) is destroyed unstarted.
TaskHandle launch(std::shared_ptr<MainQueue> queue, Task<void> task);

namespace detail {
// Reads the awaiting task's context without suspending.
struct ContextReader {
  std::shared_ptr<TaskContext> context;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> caller) noexcept {
    context = caller.promise().context;
    return false;
  }
};
}  // namespace detail

namespace detail {
struct CurrentTaskAwaiter : ContextReader {
  TaskHandle await_resume() const noexcept { return TaskHandle(context); }
};
struct CancellationPointAwaiter : ContextReader {
  void await_resume() const {
    if (context->stop.stop_requested()) {
      throw CancellationError();
    }
  }
};
}  // namespace detail

// `co_await currentTask()`: the handle of the task that the awaiting coroutine belongs to.
inline detail::CurrentTaskAwaiter currentTask() noexcept {
  return {};
}

// `co_await cancellationPoint()`: throws CancellationError when the current task is cancelled.
inline detail::CancellationPointAwaiter cancellationPoint() noexcept {
  return {};
}

}  // namespace varnello::platform
