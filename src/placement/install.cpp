#include <utility>

#include <fcntl.h>
#include <sys/file.h>

#include "manifest/bootstrap_failure.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "platform/cancellation.h"
#include "platform/file_manager.h"
#include "platform/rename.h"
#include "platform/unique_fd.h"

namespace varnello {
namespace {

// Removes the expansion root on every exit, together with a bundle swapped out into it.
class RemovedOnExit {
 public:
  explicit RemovedOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;
  ~RemovedOnExit() { platform::FileManager::removeItem(path_); }

 private:
  std::filesystem::path path_;
};

// The folder's own descriptor, exclusively locked. Refusing a link keeps the lock on the folder
// that the app is placed in; close-on-exec keeps the lock out of every tool.
platform::UniqueFd lockFolder(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    fail(BootstrapFailure::installation);
  }
  // Not waiting: a second installer should tell its user at once rather than hang behind the
  // first one's expansion.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    fail(BootstrapFailure::installation);
  }
  return fd;
}

}  // namespace

std::filesystem::path BootstrapSystemInstaller::install(const std::filesystem::path& package,
                                                        const BootstrapManifest& manifest,
                                                        const std::filesystem::path& applications,
                                                        const platform::HostEnvironment& host,
                                                        std::stop_token stop) {
  manifest.validate();
  // The placed app is checked against the pinned hash; without one nothing could pass.
  if (!manifest.installedAppCDHash) {
    fail(BootstrapFailure::configuration);
  }
  platform::FileManager::createDirectory(applications, 0777, true);
  // Declared first, so it closes last: the lock outlives every change made under it.
  const auto lock = lockFolder(applications);

  const auto destination = applications / kTargetBundleFileName;
  if (auto reusable = reusableApp(destination, manifest, host)) {
    return *reusable;
  }
  const bool occupied = exists(destination);
  if (occupied && !trustedBuild(destination, manifest, host)) {
    fail(BootstrapFailure::appConflict);
  }

  // Inside the target folder, so that the final rename stays on one volume.
  const auto root = applications / (".varnello-" + host.makeUUID());
  platform::FileManager::createDirectory(root, 0700, false);
  const RemovedOnExit removeRoot(root);
  const auto expansion = root / "Package";

  platform::checkCancellation(stop);
  if (run(host.packageUtility, {"--expand-full", package.string(), expansion.string()}) != 0) {
    fail(BootstrapFailure::installation);
  }
  const auto candidate = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  if (!matches(candidate, manifest, host)) {
    fail(BootstrapFailure::signature);
  }
  platform::checkCancellation(stop);

  // A swap never leaves the destination empty, and fails when the old copy vanished meanwhile;
  // an exclusive rename fails instead of overwriting an item that appeared meanwhile.
  platform::renameAtomically(
      candidate, destination,
      occupied ? platform::RenameMode::swap : platform::RenameMode::exclusive);
  return destination;
}

}  // namespace varnello
