#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>

#include "build_identity.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/stale_expansions.h"
#include "platform/cancellation.h"
#include "platform/error_domains.h"
#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/folder_lock.h"
#include "platform/leftover_folders.h"
#include "platform/rename.h"
#include "platform/trusted_folder.h"
#include "platform/unique_fd.h"

namespace varnello {
namespace {

constexpr mode_t kApplicationsFolderMode = 0755;

// How many numbered names are tried for a user's item that cannot go back to its own.
constexpr int kMaximumAsideNames = 100;

// Removes the expansion root on every exit, together with a bundle swapped out into it, unless it
// is kept.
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

  // The root's name in its folder.
  std::string name() const { return path_.filename().string(); }

  // Leaves the root on disk, since it holds an item of the user's, renamed in the folder open at
  // `applications` to one that the user sees beside the app and that no later run removes as a
  // killed installer's (never an expansion folder's): "Varnello (kept 0F1E2D3C-…)". Should that
  // rename fail, the root stays under its own name.
  void keepUnderItsKeptName(int applications) noexcept {
    kept_ = true;
    try {
      const auto kept = std::filesystem::path(kTargetBundleFileName).stem().string() + " (kept " +
                        name().substr(kExpansionFolderPrefix.size()) + ")";
      platform::renameAtomically(applications, name(), applications, kept,
                                 platform::RenameMode::exclusive);
    } catch (...) {
    }
  }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// Moves the user's item from the candidate's place in `root` to the top of the root, out of the
// expansion, and removes the rest of the expansion, so that a kept root holds the item alone.
// Leaves both as they are when the move fails.
void liftUsersItem(int candidateFolder, int applications, const RemovedOnExit& root) {
  const std::filesystem::path name(kTargetBundleFileName);
  const platform::UniqueFd folder(
      ::openat(applications, root.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  try {
    if (folder) {
      platform::renameAtomically(candidateFolder, name, folder.get(), name,
                                 platform::RenameMode::exclusive);
      platform::removeFolderAt(folder.get(), "Package");
    }
  } catch (const std::system_error&) {
  }
}

// Moves the user's item from the candidate's place to its own name in the Applications folder
// when that is free again, else to the first free "Varnello 2.app", "Varnello 3.app" and so on,
// never replacing anything: a folder of the expansion's name is one that a later run removes.
// Only when no name can be had does the item stay, and the expansion root with it, under the
// root's kept name.
void moveUsersItemAside(int candidateFolder, int applications, RemovedOnExit& root) {
  const std::filesystem::path name(kTargetBundleFileName);
  for (int number = 1; number <= kMaximumAsideNames; ++number) {
    const auto aside =
        number == 1 ? name
                    : std::filesystem::path(name.stem().string() + " " + std::to_string(number) +
                                            name.extension().string());
    try {
      platform::renameAtomically(candidateFolder, name, applications, aside,
                                 platform::RenameMode::exclusive);
      return;
    } catch (const std::system_error& error) {
      if (error.code() != platform::posixError(EEXIST)) {
        break;
      }
    }
  }
  liftUsersItem(candidateFolder, applications, root);
  root.keepUnderItsKeptName(applications);
}

// After a swap the previous occupant sits in the candidate's place. When it is not the trusted
// copy that was checked (the user put an item of their own there meanwhile), trade the two back
// and give up rather than delete the user's item with the expansion root; when the trade back
// fails, the item is moved aside where the user can find it.
void confirmSwappedOutCopy(int candidateFolder,
                           int applications,
                           const platform::FileAttributes& checked,
                           RemovedOnExit& root) {
  const std::filesystem::path name(kTargetBundleFileName);
  const auto swappedOut = platform::FileManager::attributesIfPresent(candidateFolder, name);
  if (swappedOut && swappedOut->isSameItem(checked)) {
    return;
  }
  try {
    platform::renameAtomically(candidateFolder, name, applications, name,
                               platform::RenameMode::swap);
  } catch (...) {
    moveUsersItemAside(candidateFolder, applications, root);
  }
  fail(BootstrapFailure::appConflict);
}

// The folder that holds the candidate: Package/Payload/Applications in the expansion root
// `rootName` of the target folder open at `applications`, reached through real folders only. A
// component that is a symbolic link or no folder at all means that the payload does not hold the
// app where it must, wherever the link leads; nothing is ever taken from outside the expansion.
platform::UniqueFd openCandidateFolder(int applications, const std::string& rootName) {
  platform::UniqueFd folder;
  int parent = applications;
  for (const char* name : {rootName.c_str(), "Package", "Payload", "Applications"}) {
    platform::UniqueFd next(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
        fail(BootstrapFailure::signature);
      }
      platform::throwPosixError(errno, "openat");
    }
    folder = std::move(next);
    parent = folder.get();
  }
  return folder;
}

// The folder `applications`, exclusively locked, when no other account can change it or the way
// to it: another account that could rename the app aside and put its own in its place would have
// it run as this user. The lock is taken on a descriptor of the folder that was judged, so it is
// the folder the app is placed in; close-on-exec keeps the lock out of every tool. Not waiting:
// a second installer should tell its user at once rather than hang behind the first one's
// expansion.
platform::UniqueFd lockTrustedFolder(const std::filesystem::path& applications,
                                     const platform::TrustedAccounts& accounts) {
  const auto folder = platform::openTrustedFolder(applications, accounts);
  auto fd = folder ? platform::lockFolderWithoutWaiting(folder.get(), ".") : platform::UniqueFd();
  if (!fd) {
    fail(BootstrapFailure::installation);
  }
  return fd;
}

}  // namespace

std::filesystem::path BootstrapSystemInstaller::install(
    const std::filesystem::path& package,
    const BootstrapManifest& manifest,
    const std::filesystem::path& applications,
    const platform::HostEnvironment& host,
    const RunningApplicationsQuery& runningApplications,
    std::stop_token stop) {
  manifest.validate();
  // The placed app is checked against the pinned hash; without one nothing could pass.
  if (!manifest.installedAppCDHash) {
    fail(BootstrapFailure::configuration);
  }
  // Never writable by others, whatever the umask: another account could otherwise put its own app
  // in the place of ours. A stricter umask still applies, and an existing folder keeps its mode,
  // also one that others may write, which is then refused below.
  platform::FileManager::createDirectory(applications, kApplicationsFolderMode, true);
  // Declared first, so it closes last: the lock outlives every change made under it.
  const auto lock = lockTrustedFolder(applications, host.accounts);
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
  const auto rootName = std::string(kExpansionFolderPrefix) + host.makeUUID();
  const auto root = applications / rootName;
  platform::FileManager::createDirectory(root, 0700, false);
  RemovedOnExit removeRoot(root);
  const auto expansion = root / "Package";

  platform::checkCancellation(stop);
  if (const auto status =
          run(host.packageUtility, {"--expand-full", package.string(), expansion.string()}, stop);
      status != 0) {
    fail(expansionFailure(status));
  }
  const auto candidateFolder = openCandidateFolder(lock.get(), rootName);
  const auto candidate = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  if (!matches(candidate, manifest, host, stop)) {
    fail(BootstrapFailure::signature);
  }
  platform::checkCancellation(stop);
  // The run looked before the download; a copy started since then would go on running from the
  // expansion folder, deleted under it, beside the new copy that the run opens next.
  if (!runningApplications(build::kTargetBundleIdentifier).empty()) {
    fail(BootstrapFailure::appRunning);
  }

  // A swap never leaves the destination empty, and fails when the old copy vanished meanwhile;
  // an exclusive rename fails instead of overwriting an item that appeared meanwhile. Both act on
  // the folders walked above and the locked one, whatever their paths lead to.
  const std::filesystem::path name(kTargetBundleFileName);
  platform::renameAtomically(
      candidateFolder.get(), name, lock.get(), name,
      occupied ? platform::RenameMode::swap : platform::RenameMode::exclusive);
  if (occupant) {
    confirmSwappedOutCopy(candidateFolder.get(), lock.get(), *occupant, removeRoot);
  }
  return destination;
}

}  // namespace varnello
