#include "platform/leftover_folders.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnello::platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// A folder made by one of our processes is not deeper than this; a tree that is gives up the
// removal there.
constexpr int kMaximumDepth = 128;

// The names in the directory open at `fd` (which the listing takes over), "." and ".." left out.
std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  Directory directory(::fdopendir(fd));
  if (!directory) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

// A fresh descriptor for listing the folder open at `fd`: the listing takes it over.
std::vector<std::string> namesInFolder(int fd) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return {};
  }
  return namesIn(listing);
}

void removeTreeAt(int parent, const std::string& name, int depth);

void removeContents(int fd, int depth) {
  // A read-only folder would keep its entries; the folder is ours to change.
  (void)::fchmod(fd, S_IRWXU);
  for (const auto& entry : namesInFolder(fd)) {
    // unlinkat never follows a link: a link is removed as itself.
    if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno == EISDIR) {
      removeTreeAt(fd, entry, depth + 1);
    }
  }
}

void removeTreeAt(int parent, const std::string& name, int depth) {
  if (depth > kMaximumDepth) {
    return;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  removeContents(fd, depth);
  ::close(fd);
  (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool isLeftoverFolderName(std::string_view name, std::string_view prefix) noexcept {
  if (!name.starts_with(prefix)) {
    return false;
  }
  const auto uuid = name.substr(prefix.size());
  if (uuid.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : !isHexDigit(uuid[i])) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> leftoverFoldersIn(int folder, std::string_view prefix) noexcept {
  try {
    auto names = namesInFolder(folder);
    std::erase_if(names, [&](const std::string& name) {
      struct stat status {};
      return !isLeftoverFolderName(name, prefix) ||
             ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
             !S_ISDIR(status.st_mode);
    });
    return names;
  } catch (...) {
    // Out of memory for the names: what is left is only clutter, never in the way.
    return {};
  }
}

void removeFolderContents(int fd) noexcept {
  try {
    removeContents(fd, 0);
  } catch (...) {
    // As above: out of memory for the names leaves the rest.
  }
}

void removeFolderAt(int parent, const std::string& name) noexcept {
  try {
    removeTreeAt(parent, name, 0);
  } catch (...) {
  }
}

}  // namespace varnello::platform
