// The bare reference for the start-up benchmark: a bare Qt window of the installer window's size
// that prints the monotonic clock (ns) once its first paint has been flushed, then quits.
#include <QApplication>
#include <QWidget>

#include "start_timing.h"

namespace {

class BareWindow final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) {
      painted_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            varnello::bench::printFrameTime();
            close();
          },
          Qt::QueuedConnection);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  BareWindow window;
  window.setFixedSize(500, 336);
  window.show();
  return QApplication::exec();
}
