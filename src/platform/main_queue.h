// The main queue: the one place where work reaches the main thread. The window plugs in its event
// loop; tests plug in a ManualQueue that the test thread drains itself, so that every step of a
// run happens at a point the test chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace varnello::platform {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Schedules `work` to run on the main thread after everything posted before it. Any thread.
  virtual void post(std::function<void()> work) = 0;
};

// A main queue drained by whichever thread calls run*(); that thread is the main thread.
class ManualQueue final : public MainQueue {
 public:
  void post(std::function<void()> work) override;

  // Runs posted work, including work posted meanwhile, until none is left. Returns how much ran.
  std::size_t drain();

  // Runs work as it arrives until `done()` holds or `timeout` passes; `done()` is checked after
  // every piece of work and every few milliseconds. Returns done().
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  bool runOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;  // guarded by mutex_
};

}  // namespace varnello::platform
