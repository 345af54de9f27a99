// A private (0700) folder in the user's temporary folder, removed with everything in it on every
// exit of its owner.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_manager.h"
#include "platform/host_environment.h"

namespace varnello::release {

class ScratchFolder {
 public:
  // Creates "<prefix><UUID>" in the temporary folder. Throws the file manager's errors.
  explicit ScratchFolder(std::string_view prefix)
      : path_(platform::userTemporaryDirectory() /
              (std::string(prefix) + platform::randomUUIDString())) {
    platform::FileManager::createDirectory(path_, 0700, false);
  }
  ~ScratchFolder() { platform::FileManager::removeItem(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace varnello::release
