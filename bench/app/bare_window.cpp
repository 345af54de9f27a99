// The bare reference for the start-up benchmark: a bare Qt window of the installer window's size
// that prints the monotonic clock (ns) once its first paint has been flushed, then quits.
#include <QApplication>
#include <QWidget>

#include "first_frame_clock.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(500, 336);
  const varnello::bench::FirstFrame watch(window);
  window.show();
  return QApplication::exec();
}
