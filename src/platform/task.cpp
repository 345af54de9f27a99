#include "platform/task.h"

namespace varnello::platform {
namespace {

// Owns a launched task's frame until its first step runs, so that a queue torn down with the step
// still pending does not leak the frame.
class Starter {
 public:
  explicit Starter(Task<void>::Handle handle) noexcept : handle_(handle) {}
  Starter(const Starter&) = delete;
  Starter& operator=(const Starter&) = delete;
  ~Starter() {
    if (handle_) {
      handle_.destroy();
    }
  }
  void start() noexcept { std::exchange(handle_, {}).resume(); }

 private:
  Task<void>::Handle handle_;
};

}  // namespace

TaskHandle launch(std::shared_ptr<MainQueue> queue, Task<void> task) {
  auto context = std::make_shared<TaskContext>(queue);
  auto handle = task.release();
  handle.promise().context = context;
  auto starter = std::make_shared<Starter>(handle);
  queue->post([starter] { starter->start(); });
  return TaskHandle(std::move(context));
}

}  // namespace varnello::platform
