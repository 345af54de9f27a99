// Whether the installer has a display to open its window on, asked before Qt is: without one,
// Qt's platform plugin aborts the process, where the installer should say why and end.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/display_sockets.h"

namespace varnello::app {

// What Qt picks its window system by, and where the display servers listen.
struct DisplayEnvironment {
  std::string display;           // DISPLAY: an X server
  std::string waylandDisplay;    // WAYLAND_DISPLAY: a Wayland compositor's socket
  std::string waylandSocket;     // WAYLAND_SOCKET: a connection to one, opened by the parent
  std::string runtimeDirectory;  // XDG_RUNTIME_DIR: where a relative Wayland socket lies
  std::string sessionType;       // XDG_SESSION_TYPE: "wayland" puts Wayland first
  std::string platform;          // QT_QPA_PLATFORM: the platforms to try, separated by ";"
  std::filesystem::path x11SocketFolder{kX11SocketFolder};
  // Waited for at most, for each address of an X server reached over TCP.
  std::chrono::milliseconds tcpTimeout{5000};

  // This process's. Reads the environment; call it on the main thread before any other thread
  // exists, as Qt does.
  static DisplayEnvironment ofProcess();
};

// Why Qt would open no window, in one line (without the program's name), or nothing when one of
// the platforms Qt tries, in its order, can: Wayland first where WAYLAND_DISPLAY is set or the
// session is a Wayland one, then X (or the platforms QT_QPA_PLATFORM names). An X or Wayland
// platform can when its server accepts a connection at its socket; a platform that needs no
// display ("offscreen", a framebuffer) always can. Stops at the first that can, so no server
// after it is asked. Blocks (connects, within about tcpTimeout); call it before Qt is.
std::optional<std::string> displayProblem(const DisplayEnvironment& environment);

}  // namespace varnello::app
