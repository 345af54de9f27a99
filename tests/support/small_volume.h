// A small file system of its own (tmpfs), so that a test can really fill up a disk. Mounting needs
// privileges; without them nothing is mounted and the test should skip.
#pragma once

#include <filesystem>
#include <string>

#include <sys/mount.h>

namespace varnello::testing {

class SmallVolume {
 public:
  // Mounts a tmpfs over the new folder `at` with the mount options `options` (say
  // "size=256k,mode=0700", or "nr_inodes=8" to run out of items instead of bytes).
  SmallVolume(const std::filesystem::path& at, const std::string& options) : at_(at) {
    std::filesystem::create_directory(at_);
    mounted_ =
        ::mount("varnello-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) {
      ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const noexcept { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace varnello::testing
