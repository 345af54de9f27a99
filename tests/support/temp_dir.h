// A private temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>

namespace varnello::testing {

class TempDir {
 public:
  TempDir();
  // Inside `parent` instead of the temporary folder, for a test that needs a given file system.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace varnello::testing
