#include "platform/main_queue.h"

#include <utility>

namespace varnello::platform {

void ManualQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  posted_.notify_all();
}

bool ManualQueue::runOne(std::unique_lock<std::mutex>& lock) {
  if (work_.empty()) {
    return false;
  }
  auto work = std::move(work_.front());
  work_.pop_front();
  lock.unlock();
  work();
  lock.lock();
  return true;
}

std::size_t ManualQueue::drain() {
  std::unique_lock lock(mutex_);
  std::size_t count = 0;
  while (runOne(lock)) {
    ++count;
  }
  return count;
}

bool ManualQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    while (runOne(lock)) {
    }
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
    // `done()` may also turn true through another thread's work that posts nothing, so look
    // again after a short while even when nothing arrives.
    posted_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !work_.empty(); });
  }
}

}  // namespace varnello::platform
