// What each program of the start-up benchmark does at its first frame: print the monotonic clock
// (ns) once the window's first paint has been flushed, then close the window.
#pragma once

#include <QEvent>
#include <QWidget>

#include "start_timing.h"

namespace varnello::bench {

// Prints the time once the window's first paint has been flushed, then closes the window.
class FirstFrame final : public QObject {
 public:
  explicit FirstFrame(QWidget& window) : window_(window) { window.installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Queued: runs once the paint has reached the window system.
      QMetaObject::invokeMethod(
          this,
          [this] {
            printFrameTime();
            window_.close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget& window_;
  bool seen_ = false;
};

}  // namespace varnello::bench
