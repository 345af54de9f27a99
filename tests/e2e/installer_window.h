// One run of the real installer executable on the test display, watched from outside: its window
// is read through the accessibility bus and closed through the window system, the way a user and
// an assistive technology reach it. The destructor ends the installer if it still runs. Main test
// thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/test_process.h"

namespace varnello::e2e {

// What the window shows, as assistive technology reads it.
struct WindowState {
  std::string title;
  // The lines of the status area, in order (title, status line or message).
  std::vector<std::string> status;
  bool hasProgressBar = false;
  std::vector<std::string> buttons;

  bool shows(const std::string& text) const;
  bool offers(const std::string& button) const;
};

class InstallerWindow {
 public:
  // Starts the executable of the installer bundle `bundle` with `environment`, its output in
  // `log`.
  InstallerWindow(const std::filesystem::path& bundle,
                  const std::vector<std::string>& environment,
                  const std::filesystem::path& log);

  // The window as it is now; nothing while the installer shows none.
  std::optional<WindowState> read() const;
  // Waits up to `limit` until the window satisfies `condition`, and returns it. Throws
  // std::runtime_error with the last state seen when it does not, or when the installer ends.
  WindowState waitUntil(const std::function<bool(const WindowState&)>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until the window shows the failure `message` and offers Retry.
  WindowState waitForFailure(const std::string& message,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Presses the button named `name` through its accessible action. Throws when there is none.
  void press(const std::string& name) const;
  // Closes the window with its keyboard shortcut, typed into the focused window through the
  // window system's input extension.
  void close() const;

  // The installer's exit status once it has ended within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  pid_t pid() const noexcept { return process_.pid(); }

 private:
  std::vector<std::string> environment_;
  std::filesystem::path log_;
  mutable TestProcess process_;
};

// The executable inside an app bundle: the file in Contents/MacOS that its Info.plist names.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle);

}  // namespace varnello::e2e
