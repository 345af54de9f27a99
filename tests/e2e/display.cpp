/*
 * Brings up three processes one after another, each waited for before the next, because later
 * steps need what earlier ones yield: Xvfb gives the display number, the session bus its socket,
 * and both go into the environment of the accessibility bus. A process that ends early or stays
 * unready makes the constructor throw.
 */
#include "e2e/display.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `ready`, failing early when `process` ends.
template <class Ready>
void waitUntil(TestProcess& process,
               const std::string& what,
               Ready ready,
               std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition comes first, so a process found ready counts as started even if it has since
  // ended. The deadline is looked at only between calls, so a slow condition can run past it.
  while (!ready()) {
    if (!process.running()) {
      throw std::runtime_error(what + " ended while starting");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(what + " did not start in time");
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

Display::Display(const std::filesystem::path& folder) : runtime_(folder / "runtime") {
  std::filesystem::create_directories(runtime_);
  // Owner-only access, as the XDG rules ask of a runtime folder.
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  const auto base = platform::currentEnvironment();

  // Xvfb picks a free display itself and names it on descriptor 3.
  const auto displayFile = folder / "display";
  server_ = std::make_unique<TestProcess>(
      "/usr/bin/Xvfb",
      std::vector<std::string>{"-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset"},
      TestProcess::Options{
          .environment = base, .output = folder / "xvfb.log", .descriptor3 = displayFile});
  // The closing newline shows that the number is whole: a file holding 1 may still become 12. It
  // also leaves pop_back something to remove, and 12 with its newline gives :12.
  waitUntil(*server_, "Xvfb",
            [&] { return testing::readFileIfPresent(displayFile).ends_with('\n'); });
  auto number = testing::readFileIfPresent(displayFile);
  number.pop_back();
  name_ = ":" + number;

  const auto socket = folder / "session-bus";
  busAddress_ = "unix:path=" + socket.string();
  // With --nofork the daemon stays the process started here, so the running check watches the
  // daemon itself.
  bus_ = std::make_unique<TestProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
      TestProcess::Options{.environment = base, .output = folder / "session-bus.log"});
  waitUntil(*bus_, "the session bus", [&] { return std::filesystem::exists(socket); });

  // Up before any window, so that every Qt program finds the accessibility bus at once.
  accessibilityBus_ = std::make_unique<TestProcess>(
      "/usr/libexec/at-spi-bus-launcher", std::vector<std::string>{"--launch-immediately"},
      TestProcess::Options{.environment = environment(base),
                           .output = folder / "accessibility-bus.log"});
  waitUntil(*accessibilityBus_, "the accessibility bus", [&] {
    return runToEnd("/usr/bin/python3", {VARNELLO_SOURCE_DIR "/scripts/window-reader", "--ready"},
                    {.environment = environment(base)}, 10s) == 0;
  });
}

// Clients end before what they use. If the constructor throws, this doesn't run, but the members
// are then destroyed in the same order, the reverse of their declaration.
Display::~Display() {
  accessibilityBus_.reset();
  bus_.reset();
  server_.reset();
}

// Reads the display name and bus address, so the constructor calls it only once both are set.
std::vector<std::string> Display::environment(std::vector<std::string> base) const {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"DISPLAY", name_},
           {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
           {"XDG_RUNTIME_DIR", runtime_.string()},
           {"QT_QPA_PLATFORM", "xcb"},
           {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
       }) {
    base = platform::withVariable(std::move(base), name, value);
  }
  return base;
}

}  // namespace varnello::e2e
