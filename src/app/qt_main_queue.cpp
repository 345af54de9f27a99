#include "app/qt_main_queue.h"

#include <QMetaObject>

namespace varnello::app {

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() {
  close();
}

void QtMainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (receiver_) {
    // Posting an event is safe from any thread; events for a deleted receiver are discarded.
    QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
  }
}

void QtMainQueue::close() {
  std::unique_ptr<QObject> receiver;
  {
    std::lock_guard lock(mutex_);
    receiver = std::move(receiver_);
  }
  // Deleting the receiver removes its pending events; their work is destroyed unrun.
}

}  // namespace varnello::app
