// Opening a folder only when no other account can change it or which folder its path leads to,
// judged on the descriptors walked from "/" rather than on names that could change meanwhile.
#pragma once

#include <filesystem>

#include "platform/trusted_accounts.h"
#include "platform/unique_fd.h"

namespace varnello::platform {

// The folder at the absolute `path`, opened with O_PATH, when nobody but `accounts` can change it
// or anything on the way to it, as the kernel finds it: the folder and every folder that the path
// passes through from "/" are owned by a trusted owner and writable by nobody else. Such a folder
// is writable neither by others nor by its group, unless the group is the user's private group
// (and no access control list lets anyone else write, which its group bits would then only
// bound); a folder of root's with the sticky bit (such as /tmp) may be writable by anyone, since
// there only an item's owner may rename or remove it.
// Each component is opened relative to the folder before it without following it, and judged on
// that descriptor. A symbolic link on the way (such as /home leading to /var/home) is followed
// as the kernel would follow it, only when it is owned by a trusted owner, from the folder that
// holds it, and the folders its target passes through are judged the same way; a link as the
// last component is refused. Empty when the path is relative, missing, not a folder, leads
// through too many links, or any folder on the way is not trusted. Never throws; blocks briefly.
UniqueFd openTrustedFolder(const std::filesystem::path& path,
                           const TrustedAccounts& accounts) noexcept;

}  // namespace varnello::platform
