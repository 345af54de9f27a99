/*
 * Runs an installer bundle as a child process and drives its window from outside, through a Python
 * script that reads it and presses buttons and through xdotool, which closes it. The helpers find
 * the window by the child's pid and run with the child's own environment, so that both use the
 * same display. Each reading is a fresh run of the script, whose JSON goes to a file beside the
 * log; the waits poll such readings. Those files take their names from the log's stem, so windows
 * alive together need logs with different stems or folders.
 */
#include "e2e/installer_window.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/info_dictionary.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kReader = VARNELLO_SOURCE_DIR "/scripts/window-reader";
constexpr const char* kXdotool = "/usr/bin/xdotool";

// A title of Setup, one status line Ready and a button Retry give: window "Setup" showing: [Ready]
// (button Retry).
std::string describe(const std::optional<WindowState>& state) {
  if (!state) {
    return "no window";
  }
  std::string text = "window \"" + state->title + "\" showing:";
  for (const auto& line : state->status) {
    text += " [" + line + "]";
  }
  for (const auto& button : state->buttons) {
    text += " (button " + button + ")";
  }
  return text;
}

}  // namespace

// Matches a whole status line, not a part: "Failed" is not found in "Failed: 404".
bool WindowState::shows(const std::string& text) const {
  return std::find(status.begin(), status.end(), text) != status.end();
}

bool WindowState::offers(const std::string& button) const {
  return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

std::filesystem::path bundleExecutable(const std::filesystem::path& bundle) {
  const auto strings = platform::readInfoStrings(bundle, {"CFBundleExecutable"});
  const auto executable =
      strings ? platform::infoString(*strings, "CFBundleExecutable") : std::nullopt;
  // Joining an absolute path with / would discard the bundle's folder, so the name is checked
  // before it is used.
  if (!executable || !platform::isPlainFileName(*executable)) {
    throw std::runtime_error("no CFBundleExecutable in " + bundle.string() +
                             "/Contents/Info.plist");
  }
  return bundle / "Contents/MacOS" / *executable;
}

InstallerWindow::InstallerWindow(const std::filesystem::path& bundle,
                                 const std::vector<std::string>& environment,
                                 const std::filesystem::path& log)
    : environment_(environment),
      log_(log),
      process_(bundleExecutable(bundle),
               {},
               TestProcess::Options{.environment = environment, .output = log}) {}

std::optional<WindowState> InstallerWindow::read() const {
  const auto output = log_.parent_path() / (log_.stem().string() + ".window.json");
  // A reading left by an earlier call must not pass for this one.
  std::filesystem::remove(output);
  const int status = runToEnd(kPython, {kReader, std::to_string(process_.pid())},
                              {.environment = environment_, .output = output}, 30s);
  // A failed reading counts as no window, so that a poll tries again instead of ending the case.
  if (status != 0) {
    return std::nullopt;
  }
  // With exceptions off, cut or empty text yields a discarded value.
  const auto json = nlohmann::json::parse(testing::readFileIfPresent(output), nullptr, false);
  if (json.is_discarded()) {
    return std::nullopt;
  }
  WindowState state;
  state.title = json.value("title", "");
  if (json.contains("status") && json["status"].is_array()) {
    state.status = json["status"].get<std::vector<std::string>>();
  }
  state.hasProgressBar = json.contains("progress") && !json["progress"].is_null();
  state.buttons = json.value("buttons", std::vector<std::string>{});
  return state;
}

// The condition is tested before the process and the clock: even a zero limit gets one reading,
// and a state caught just as the installer ends still counts. A wait can outlast its limit by the
// length of a reading and a pause.
WindowState InstallerWindow::waitUntil(const std::function<bool(const WindowState&)>& condition,
                                       std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<WindowState> last;
  while (true) {
    last = read();
    if (last && condition(*last)) {
      return *last;
    }
    if (!process_.running()) {
      throw std::runtime_error("the installer ended while waiting; last seen: " + describe(last) +
                               "\n" + testing::readFileIfPresent(log_));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("timed out waiting for the window; last seen: " + describe(last));
    }
    std::this_thread::sleep_for(100ms);
  }
}

WindowState InstallerWindow::waitForFailure(const std::string& message,
                                            std::chrono::milliseconds limit) const {
  // Both must hold in the same reading; the message alone does not end the wait.
  return waitUntil(
      [&](const WindowState& state) { return state.shows(message) && state.offers("Retry"); },
      limit);
}

void InstallerWindow::press(const std::string& name) const {
  if (runToEnd(kPython, {kReader, std::to_string(process_.pid()), "--press", name},
               {.environment = environment_}, 30s) != 0) {
    throw std::runtime_error("the window has no button " + name);
  }
}

void InstallerWindow::close() const {
  const auto windows = log_.parent_path() / (log_.stem().string() + ".windows");
  std::filesystem::remove(windows);
  runToEnd(kXdotool, {"search", "--onlyvisible", "--pid", std::to_string(process_.pid())},
           {.environment = environment_, .output = windows}, 30s);
  // The search's status is not needed: without a window id in its output, the extraction fails. Of
  // several ids the first is taken.
  std::istringstream ids(testing::readFileIfPresent(windows));
  std::string window;
  if (!(ids >> window)) {
    throw std::runtime_error("the installer shows no window to close");
  }
  // The key press below names no window and goes to whichever has the focus, so this one must have
  // it first.
  runToEnd(kXdotool, {"windowfocus", "--sync", window}, {.environment = environment_}, 30s);
  runToEnd(kXdotool, {"key", "--clearmodifiers", "ctrl+w"}, {.environment = environment_}, 30s);
}

// On a timeout the result is empty and the process is left running, which is why its window can
// still be read for the report.
std::optional<int> InstallerWindow::waitForExit(std::chrono::milliseconds limit) {
  auto status = process_.waitFor(limit);
  if (!status) {
    // What kept it running, for the failure's report: what the window shows and what it wrote.
    std::cerr << "the installer did not exit within " << limit.count()
              << " ms; its window shows: " << describe(read()) << "\nits output:\n"
              << testing::readFileIfPresent(log_) << std::endl;
  }
  return status;
}

}  // namespace varnello::e2e
