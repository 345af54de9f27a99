// The reference for the start-up benchmark: a bare Qt window of the installer window's size that
// prints the monotonic clock (ns) once its first paint has been flushed, then quits.
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

class BareWindow final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) {
      painted_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
            std::fflush(stdout);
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
