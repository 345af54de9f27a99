// A desktop session for the real window: an Xvfb display, a session bus and the accessibility
// bus on it, so that the installer's window can be read (through AT-SPI) and closed (through the
// window system) from outside. Everything is started in the constructor and ended by the
// destructor. Main test thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/test_process.h"

namespace varnello::e2e {

class Display {
 public:
  // Starts the session with its files in `folder`. Throws std::runtime_error.
  explicit Display(const std::filesystem::path& folder);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // `base` with the variables that put a Qt program on this display with accessibility on.
  std::vector<std::string> environment(std::vector<std::string> base) const;

  // ":N".
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::string busAddress_;
  std::filesystem::path runtime_;
  std::unique_ptr<TestProcess> server_;
  std::unique_ptr<TestProcess> bus_;
  std::unique_ptr<TestProcess> accessibilityBus_;
};

}  // namespace varnello::e2e
