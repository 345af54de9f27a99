// Whether the installer has a display to open its window on, asked before Qt is: without one,
// Qt's platform plugin aborts the process, where the installer should say why and end.
#pragma once

#include <string>

namespace varnello::app {

// What Qt picks its window system by.
struct DisplayEnvironment {
  std::string display;         // DISPLAY: an X server
  std::string waylandDisplay;  // WAYLAND_DISPLAY: a Wayland compositor
  std::string platform;        // QT_QPA_PLATFORM: the platforms to try, separated by ";"

  // This process's. Reads the environment; call it on the main thread before any other thread
  // exists, as Qt does.
  static DisplayEnvironment ofProcess();
};

// False when no platform Qt could try has anything to connect to: neither display is named and
// the platforms asked for (none: Qt's default) are only X and Wayland. A platform that needs no
// display ("offscreen", a framebuffer) counts as reachable; whether a named display answers is
// Qt's to find out.
bool anyDisplayReachable(const DisplayEnvironment& environment);

}  // namespace varnello::app
