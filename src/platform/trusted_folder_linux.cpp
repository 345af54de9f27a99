#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/trusted_folder.h"

namespace varnello::platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaximumLinks = 40;

// The components of `text` other than "" and ".", in order.
std::deque<std::string> componentsOf(std::string_view text) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    const auto component = text.substr(start, end - start);
    if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = end + 1;
  }
  return components;
}

// Whether the item open at `fd` has an access control list beyond its mode: its group bits then
// only bound what named accounts and groups may do. Unknown counts as having one.
bool hasAccessControlList(int fd) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  if (::getxattr(path.data(), "system.posix_acl_access", nullptr, 0) >= 0) {
    return true;
  }
  return errno != ENODATA && errno != ENOTSUP;
}

bool isTrustedFolder(int fd, const struct stat& status, const TrustedAccounts& accounts) {
  if (!S_ISDIR(status.st_mode) || !accounts.owners.contains(status.st_uid)) {
    return false;
  }
  if ((status.st_mode & S_ISVTX) != 0 && accounts.owners.isRoot(status.st_uid)) {
    return true;
  }
  if ((status.st_mode & S_IWOTH) != 0) {
    return false;
  }
  if ((status.st_mode & S_IWGRP) == 0) {
    return true;
  }
  return accounts.isPrivateGroup && !hasAccessControlList(fd) &&
         accounts.isPrivateGroup(status.st_gid);
}

// `name` in the folder open at `folder` (or an absolute `name`), opened as the item itself,
// without following it, with its status.
UniqueFd openItem(int folder, const std::string& name, struct stat& status) {
  UniqueFd item(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (item && ::fstat(item.get(), &status) != 0) {
    item.reset();
  }
  return item;
}

UniqueFd openTrustedRoot(const TrustedAccounts& accounts) {
  struct stat status {};
  auto root = openItem(AT_FDCWD, "/", status);
  if (!root || !isTrustedFolder(root.get(), status, accounts)) {
    return {};
  }
  return root;
}

std::optional<std::string> linkTarget(int link) {
  std::array<char, 4096> buffer{};
  const auto length = ::readlinkat(link, "", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

UniqueFd openTrustedFolder(const std::filesystem::path& path,
                           const TrustedAccounts& accounts) noexcept {
  try {
    if (!path.is_absolute()) {
      return {};
    }
    auto pending = componentsOf(path.native());
    auto folder = openTrustedRoot(accounts);
    int links = 0;
    while (folder && !pending.empty()) {
      const auto name = std::move(pending.front());
      pending.pop_front();
      struct stat status {};
      auto item = openItem(folder.get(), name, status);
      if (!item) {
        return {};
      }
      if (!S_ISLNK(status.st_mode)) {
        // "..", too, is a folder judged as it is found.
        if (!isTrustedFolder(item.get(), status, accounts)) {
          return {};
        }
        folder = std::move(item);
        continue;
      }
      // A link's owner may replace it in a sticky folder; the folder's writers are judged above.
      if (pending.empty() || ++links > kMaximumLinks || !accounts.owners.contains(status.st_uid)) {
        return {};
      }
      const auto target = linkTarget(item.get());
      if (!target) {
        return {};
      }
      auto components = componentsOf(*target);
      pending.insert(pending.begin(), components.begin(), components.end());
      if (target->starts_with('/')) {
        folder = openTrustedRoot(accounts);
      }
    }
    return folder;
  } catch (...) {
    // Out of memory for the names: nothing is vouched for.
    return {};
  }
}

}  // namespace varnello::platform
