/*
 * Deletes leftover expansion folders by name, working on an open folder rather than a path; the
 * variant for unlocked callers checks trust, then locks, then hands over to the plain removal.
 */
#include "placement/stale_expansions.h"

#include <fcntl.h>

#include "platform/folder_lock.h"
#include "platform/leftover_folders.h"
#include "platform/trusted_folder.h"
#include "platform/unique_fd.h"

namespace varnello {

bool isExpansionFolderName(std::string_view name) noexcept {
  return platform::isLeftoverFolderName(name, kExpansionFolderPrefix);
}

void removeStaleExpansionFolders(int folder) noexcept {
  for (const auto& name : platform::leftoverFoldersIn(folder, kExpansionFolderPrefix)) {
    platform::removeFolderAt(folder, name);
  }
}

void removeStaleExpansionFoldersIfUnlocked(const std::filesystem::path& applications,
                                           const platform::TrustedAccounts& accounts) noexcept {
  const auto folder = platform::openTrustedFolder(applications, accounts);
  // Most runs find nothing, and then hold no lock that a second installer could run into.
  if (!folder || platform::leftoverFoldersIn(folder.get(), kExpansionFolderPrefix).empty()) {
    return;
  }
  // The names listed above were read without the lock and may belong to an installer still at
  // work, so the removal lists the folder again under it.
  const auto lock = platform::lockFolderWithoutWaiting(folder.get(), ".");
  if (lock) {
    removeStaleExpansionFolders(lock.get());
  }
}

}  // namespace varnello
