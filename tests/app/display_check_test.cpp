#include "app/display_check.h"

#include <gtest/gtest.h>

namespace varnello::app {
namespace {

TEST(DisplayCheck, OnlyAnEnvironmentWithNothingToConnectToHasNoDisplay) {
  const struct {
    const char* name;
    DisplayEnvironment environment;
    bool reachable;
  } cases[] = {
      {"nothing set", {}, false},
      {"an X display", {.display = ":0"}, true},
      {"a Wayland display", {.waylandDisplay = "wayland-0"}, true},
      {"offscreen asked for", {.platform = "offscreen"}, true},
      {"offscreen with options", {.platform = "offscreen:fontengine=freetype"}, true},
      {"X asked for, no display", {.platform = "xcb"}, false},
      {"Wayland then X, neither named", {.platform = "wayland-egl;xcb"}, false},
      {"X, then a platform without a display", {.platform = "xcb;offscreen"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anyDisplayReachable(c.environment), c.reachable) << c.name;
  }
}

}  // namespace
}  // namespace varnello::app
