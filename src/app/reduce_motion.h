// Whether the user asked applications to reduce motion. The window reads it through this seam so
// that tests can switch it; the desktop's own setting is followed live.
#pragma once

#include <QObject>
#include <memory>

namespace varnello::app {

class ReduceMotion : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True while motion should be reduced. Main thread.
  virtual bool isOn() const = 0;

 Q_SIGNALS:
  // Emitted on the main thread after the setting changed.
  void changed(bool on);
};

// The desktop's animation setting (org.gnome.desktop.interface enable-animations; false means
// reduce motion). Without that schema, animations are on. Nothing is looked up until read(): the
// lookup loads GIO and its settings backend, which connects to the session bus, and that work
// would slow down whatever else loads libraries at the same time. Until the value has arrived,
// isOn() is true, so nothing moves before the desktop has said that motion is welcome; a value
// that allows motion arrives as a change.
class DesktopReduceMotion : public ReduceMotion {
 public:
  static std::unique_ptr<DesktopReduceMotion> create();

  // Starts the lookup on a thread of its own (here, without a thread to spare). The main thread's
  // event loop takes the value over, and follows the desktop's changes from then on. Later calls
  // do nothing. Main thread.
  virtual void read() = 0;
};

// A setting that only changes when told to; for tests and tools.
class FixedReduceMotion final : public ReduceMotion {
  Q_OBJECT

 public:
  explicit FixedReduceMotion(bool on = false) : on_(on) {}
  bool isOn() const override { return on_; }
  void set(bool on) {
    if (on != on_) {
      on_ = on;
      Q_EMIT changed(on);
    }
  }

 private:
  bool on_;
};

}  // namespace varnello::app
