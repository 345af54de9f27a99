#include <utility>

#include <fcntl.h>
#include <sys/file.h>

#include "manifest/bootstrap_failure.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/stale_expansions.h"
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
  ~RemovedOnExit() {
    if (!kept_) {
      platform::FileManager::removeItem(path_);
    }
  }
  // Leaves the folder on disk: it holds something that is not the installer's to delete.
  void keep() noexcept { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// After a swap the previous occupant sits at `candidate`. When it is not the trusted copy that
// was checked (the user put an item of their own there meanwhile), trade the two back and give
// up rather than delete the user's item with the expansion root.
void confirmSwappedOutCopy(const std::filesystem::path& candidate,
                           const std::filesystem::path& destination,
                           const platform::FileAttributes& checked,
                           RemovedOnExit& root) {
  const auto swappedOut = platform::FileManager::attributesIfPresent(candidate);
  if (swappedOut && swappedOut->isSameItem(checked)) {
    return;
  }
  try {
    platform::renameAtomically(candidate, destination, platform::RenameMode::swap);
  } catch (...) {
    root.keep();
  }
  fail(BootstrapFailure::appConflict);
}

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
  removeStaleExpansionFolders(lock.get());

  const auto destination = applications / kTargetBundleFileName;
  if (auto reusable = reusableApp(destination, manifest, host)) {
    return *reusable;
  }
  const auto occupant = platform::FileManager::attributesIfPresent(destination);
  const bool occupied = occupant.has_value();
  if (occupied && !trustedBuild(destination, manifest, host)) {
    fail(BootstrapFailure::appConflict);
  }

  // Inside the target folder, so that the final rename stays on one volume.
  const auto root = applications / (std::string(kExpansionFolderPrefix) + host.makeUUID());
  platform::FileManager::createDirectory(root, 0700, false);
  RemovedOnExit removeRoot(root);
  const auto expansion = root / "Package";

  platform::checkCancellation(stop);
  if (run(host.packageUtility, {"--expand-full", package.string(), expansion.string()}, stop) !=
      0) {
    fail(BootstrapFailure::installation);
  }
  const auto candidate = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  if (!matches(candidate, manifest, host, stop)) {
    fail(BootstrapFailure::signature);
  }
  platform::checkCancellation(stop);

  // A swap never leaves the destination empty, and fails when the old copy vanished meanwhile;
  // an exclusive rename fails instead of overwriting an item that appeared meanwhile.
  platform::renameAtomically(
      candidate, destination,
      occupied ? platform::RenameMode::swap : platform::RenameMode::exclusive);
  if (occupant) {
    confirmSwappedOutCopy(candidate, destination, *occupant, removeRoot);
  }
  return destination;
}

}  // namespace varnello
