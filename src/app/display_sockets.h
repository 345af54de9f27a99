// Whether a display server answers at its socket. Connecting is all that is asked: the server sees
// a client that leaves at once, as before Qt's platform plugin connects for good.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::app {

// Where local X servers listen: <folder>/X<number>, and the abstract socket of that name.
inline constexpr std::string_view kX11SocketFolder = "/tmp/.X11-unix";

// Nothing when something accepts a connection at the X display `display` (DISPLAY's
// "[protocol/][host]:number[.screen]", or the path of a socket); otherwise why not, as the
// system says it ("Connection refused"). A local display is looked for as libxcb does, first at
// the abstract socket "<socketFolder>/X<number>", then at that file; a host is reached over TCP at
// port 6000 + number, waiting at most `tcpTimeout` for each of its addresses. Blocks (connects);
// any thread.
std::optional<std::string> xDisplayUnreachable(std::string_view display,
                                               const std::filesystem::path& socketFolder,
                                               std::chrono::milliseconds tcpTimeout);

// Nothing when something accepts a connection at the Unix socket `path`; otherwise why not.
// Blocks (connects); any thread.
std::optional<std::string> unixSocketUnreachable(const std::filesystem::path& path);

}  // namespace varnello::app
