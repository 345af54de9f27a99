#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

namespace varnello::app {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The platforms that connect to a display the environment names. (A Wayland compositor may also
// listen on its default socket unnamed; the sessions that start one name it.)
bool needsNamedDisplay(std::string_view platform) {
  return platform == "xcb" || platform.starts_with("wayland");
}

}  // namespace

DisplayEnvironment DisplayEnvironment::ofProcess() {
  return {.display = variable("DISPLAY"),
          .waylandDisplay = variable("WAYLAND_DISPLAY"),
          .platform = variable("QT_QPA_PLATFORM")};
}

bool anyDisplayReachable(const DisplayEnvironment& environment) {
  if (!environment.display.empty() || !environment.waylandDisplay.empty()) {
    return true;
  }
  // Each platform Qt would try in turn, with its options (after ":") left aside.
  std::string_view platforms = environment.platform;
  while (!platforms.empty()) {
    const auto end = platforms.find(';');
    auto platform = platforms.substr(0, end);
    platform = platform.substr(0, platform.find(':'));
    if (!platform.empty() && !needsNamedDisplay(platform)) {
      return true;
    }
    platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
  }
  return false;
}

}  // namespace varnello::app
