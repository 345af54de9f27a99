// The private home of the end-to-end suite. The suite runs inside a private PID and mount
// namespace (run-isolated makes one); there the home folder that the account database names is
// covered by a folder of the test's own, so nothing a test starts can write into the real home.
// Folders the suite needs (the source and build trees, its scratch folder) stay reachable at their
// usual paths when they lie inside the home: the trees read-only, the scratch folder writable.
// Nothing of the real home is mounted anywhere else. Main test thread only.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/unique_fd.h"

namespace varnello::e2e {

class PrivateHome {
 public:
  // Checks that the suite runs inside run-isolated's namespace, joins the user and mount
  // namespace that run-isolated made for the suite's mounts (which the process can only do before
  // it starts a thread; no program it starts from there has any capability), and covers the home
  // with an empty folder made in `scratch`. Throws std::runtime_error when the namespaces are
  // missing or a mount is refused.
  PrivateHome(const std::filesystem::path& scratch,
              const std::vector<std::filesystem::path>& readOnly);
  // Uncovers the home again.
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // The home folder as the installer sees it (the account database's).
  const std::filesystem::path& path() const noexcept { return home_; }

  // Makes `folder` the home from now on. Throws std::runtime_error.
  void use(const std::filesystem::path& folder);

 private:
  struct Kept {
    std::filesystem::path relative;
    platform::UniqueFd folder;
    bool readOnly;
  };

  std::filesystem::path home_;
  std::vector<Kept> kept_;
  bool covered_ = false;
};

// Why the end-to-end tests cannot run here, or nothing when they can.
const char* isolationMissing();

}  // namespace varnello::e2e
