// The main queue of the application: work posted from any thread runs on the Qt main thread's
// event loop, in posting order. Once the queue is closed (the loop has ended), posted work is
// dropped without running.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>

#include "platform/main_queue.h"

namespace varnello::app {

class QtMainQueue final : public platform::MainQueue {
 public:
  // Main thread, with the application object alive.
  QtMainQueue();
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  // Any thread, also after close().
  void post(std::function<void()> work) override;

  // Drops work still waiting and everything posted from now on. Main thread; before the
  // application object goes away.
  void close();

 private:
  std::mutex mutex_;
  std::unique_ptr<QObject> receiver_;  // guarded by mutex_; lives on the main thread
};

}  // namespace varnello::app
