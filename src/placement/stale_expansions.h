// The hidden expansion folders that an installer keeps in the Applications folder while it
// expands a package, and the removal of those that a killed installer left behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/trusted_accounts.h"

namespace varnello {

// An expansion folder's name is this prefix and a UUID in its 36-character text form.
inline constexpr std::string_view kExpansionFolderPrefix = ".varnello-";

// Whether `name` is exactly the prefix followed by a UUID's text form (hex digits of either case
// in groups of 8-4-4-4-12).
bool isExpansionFolderName(std::string_view name) noexcept;

// Removes every directory in the folder open at `folder` whose name is an expansion folder's,
// with everything in it. Call it while holding the folder's installation lock: an installer has
// an expansion folder only while it holds that lock, so every one found then was left by an
// installer that died. Nothing else is touched: a symbolic link, a file or any other item of
// such a name stays, and no symbolic link inside is followed (the link itself goes). Removal
// errors are ignored and leave the rest of that folder. Blocks; any thread.
void removeStaleExpansionFolders(int folder) noexcept;

// The same for the Applications folder at `applications`, for a run that installs nothing: when
// it holds expansion folders, its installation lock is taken without waiting and they are
// removed under it; when another installer holds the lock, or the folder is missing, a symbolic
// link, or one that an account besides `accounts` could change (which could have moved an item
// of the user's under such a name), nothing is touched. The lock is released before the call
// returns. Blocks; any thread.
void removeStaleExpansionFoldersIfUnlocked(const std::filesystem::path& applications,
                                           const platform::TrustedAccounts& accounts) noexcept;

}  // namespace varnello
