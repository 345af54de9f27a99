/*
 * Checks displayProblem against real sockets in temporary folders and on the loopback address, so
 * that every expected answer comes from an actual connection attempt. The test first sets up Unix
 * sockets that listen, one whose server has ended, and a TCP listener. A table then pairs display
 * settings with the exact message expected, or with an empty string where a display can be
 * reached. The listeners are held in local variables and must stay open until the loop over the
 * table has ended.
 */
#include "app/display_check.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace varnello::app {
namespace {

using platform::UniqueFd;

// A server that listens at a Unix socket and never accepts: a connection is all it is asked.
UniqueFd listeningAt(const std::filesystem::path& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path keeps
  // its terminating zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function that
  // returns a descriptor cannot do.
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << path;
  // The kernel completes connections into this backlog, so a client's connect succeeds although
  // nothing calls accept.
  EXPECT_EQ(::listen(socket.get(), 4), 0);
  return socket;
}

// An X server over TCP on 127.0.0.1: the display number whose port (6000 + number) is free.
struct TcpDisplay {
  TcpDisplay() {
    // Takes the first number whose port can be both bound and listened on: if 6100 is taken,
    // number becomes 101 and the port 6101.
    for (number = 100; number < 200; ++number) {
      socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
          ::listen(socket.get(), 4) == 0) {
        return;
      }
    }
    // Reached only after 100 to 199 have all failed; number is then 200 and the test goes on with
    // a recorded failure.
    ADD_FAILURE() << "no free port for a display over TCP";
  }
  int number = 0;
  // Keeps the port listening for as long as the struct lives.
  UniqueFd socket;
};

// Qt aborts where no platform it tries has a display that answers; the installer says why in one
// line instead. Qt's order: Wayland first where it is named (or the session is one), then X.
TEST(DisplayCheck, OnlyAnEnvironmentWhereNoPlatformQtTriesCanConnectHasNoDisplay) {
  const testing::TempDir temp;
  const auto xFolder = temp / "x11";
  const auto runtime = temp / "runtime";
  std::filesystem::create_directories(xFolder);
  std::filesystem::create_directories(runtime);
  // Kept in a variable so that X5 goes on answering. The result for X6 is dropped at the end of
  // its statement, which leaves a socket file that refuses connections, while X7 has no file at
  // all; the two cases expect different reasons.
  const auto xServer = listeningAt(xFolder / "X5");
  // A server that ended and left its socket behind.
  listeningAt(xFolder / "X6");
  // Named wayland-1 so that this folder has no wayland-0, the name the check falls back to when
  // none is given. The folder below holds a wayland-0 for the case where that fallback succeeds.
  const auto compositor = listeningAt(runtime / "wayland-1");
  const auto defaultCompositor = temp / "default-runtime";
  std::filesystem::create_directories(defaultCompositor);
  const auto unnamedCompositor = listeningAt(defaultCompositor / "wayland-0");
  const TcpDisplay tcp;
  const auto tcpDisplay = "127.0.0.1:" + std::to_string(tcp.number);
  // Display 100 listens on port 6100, so this one is 1100 on port 7100, still within the range of
  // ports.
  const auto deadTcpDisplay = "127.0.0.1:" + std::to_string(tcp.number + 1000);

  // Points a case at the test's own folders and keeps a runtime directory the case has set. The
  // case without a runtime folder skips this helper, which would fill the empty value in.
  const auto environment = [&](DisplayEnvironment settings) {
    settings.x11SocketFolder = xFolder;
    if (settings.runtimeDirectory.empty()) {
      settings.runtimeDirectory = runtime.string();
    }
    return settings;
  };
  const std::string nothing =
      "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  // Cases append the display as given and the reason in brackets, such as ":6 (Connection
  // refused)".
  const std::string noX = "the display cannot be opened: no X server answers at DISPLAY=";
  const struct {
    const char* name;
    DisplayEnvironment environment;
    std::string problem;  // empty: none
  } cases[] = {
      {"nothing set", environment({}), nothing},
      {"an X server", environment({.display = ":5"}), ""},
      {"an X server, with a screen", environment({.display = ":5.0"}), ""},
      {"an X server named by its protocol", environment({.display = "unix:5"}), ""},
      {"an X server at a socket's path", environment({.display = (xFolder / "X5").string()}), ""},
      {"an X server over TCP", environment({.display = tcpDisplay}), ""},
      {"an X display that is gone", environment({.display = ":6"}),
       noX + ":6 (Connection refused)"},
      {"an X display that never was", environment({.display = ":7"}),
       noX + ":7 (No such file or directory)"},
      {"an X display over TCP that is gone", environment({.display = deadTcpDisplay}),
       noX + deadTcpDisplay + " (Connection refused)"},
      {"no display name", environment({.display = "nonsense"}),
       noX + "nonsense (not a display name)"},
      {"a Wayland compositor", environment({.waylandDisplay = "wayland-1"}), ""},
      {"a Wayland compositor at a path",
       environment({.waylandDisplay = (runtime / "wayland-1").string()}), ""},
      {"a Wayland connection from the parent",
       environment({.waylandSocket = "3", .platform = "wayland"}), ""},
      {"a Wayland session's unnamed compositor",
       environment({.runtimeDirectory = defaultCompositor.string(), .sessionType = "wayland"}), ""},
      {"a Wayland display that is gone", environment({.waylandDisplay = "wayland-2"}),
       "the display cannot be opened: no Wayland compositor answers at " +
           (runtime / "wayland-2").string() + " (No such file or directory); DISPLAY is not set"},
      {"a Wayland display without a runtime folder",
       {.waylandDisplay = "wayland-1", .x11SocketFolder = xFolder},
       "the display cannot be opened: no Wayland compositor at wayland-1 (XDG_RUNTIME_DIR is not "
       "set); DISPLAY is not set"},
      {"X after a Wayland display that is gone",
       environment({.display = ":5", .waylandDisplay = "wayland-2"}), ""},
      {"Wayland before an X display that is gone",
       environment({.display = ":6", .waylandDisplay = "wayland-1"}), ""},
      {"Wayland asked for, only X there", environment({.display = ":5", .platform = "wayland"}),
       "the display cannot be opened: no Wayland compositor answers at " +
           (runtime / "wayland-0").string() +
           " (No such file or directory) (QT_QPA_PLATFORM=wayland)"},
      {"offscreen asked for", environment({.platform = "offscreen"}), ""},
      {"offscreen with options", environment({.platform = "offscreen:fontengine=freetype"}), ""},
      {"X asked for, no display", environment({.platform = "xcb"}), nothing},
      {"Wayland then X, neither named", environment({.platform = "wayland-egl;xcb"}), nothing},
      {"X, then a platform without a display", environment({.platform = "xcb;offscreen"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problem = displayProblem(c.environment);
    // No problem compares as an empty string, matching the empty entries in the table.
    EXPECT_EQ(problem.value_or(""), c.problem);
  }
}

}  // namespace
}  // namespace varnello::app
