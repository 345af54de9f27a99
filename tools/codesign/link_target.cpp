#include "codesign/link_target.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnello::codesign {
namespace {

// Links followed while judging where one link leads, as the kernel's own limit.
constexpr int kMaxLinkExpansions = 40;

std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

}  // namespace

std::string joinedPath(const std::vector<std::string>& components) {
  std::string path;
  for (const auto& component : components) {
    path += path.empty() ? component : "/" + component;
  }
  return path;
}

// Components are resolved one at a time as the kernel would, expanding every link met on the way
// (their own targets count too), so "a/../.." through a link to a deeper folder is judged by
// where it really leads.
bool linkStaysInside(int rootFd, std::vector<std::string> linkFolder, std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return false;
  }
  auto pending = componentsOf(target);
  auto& resolved = linkFolder;
  int expansions = 0;
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      if (resolved.empty()) {
        return false;
      }
      resolved.pop_back();
      continue;
    }
    resolved.push_back(component);
    struct stat status {};
    const std::string path = joinedPath(resolved);
    if (::fstatat(rootFd, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // Only a name that is not there reads as text; anything that cannot be examined (a path
      // too long to name at once, say) might hide a link and is refused.
      if (errno == ENOENT || errno == ENOTDIR) {
        continue;
      }
      return false;
    }
    if (!S_ISLNK(status.st_mode)) {
      continue;
    }
    resolved.pop_back();
    if (++expansions > kMaxLinkExpansions) {
      return false;
    }
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlinkat(rootFd, path.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] == '/') {
      return false;
    }
    auto expanded = componentsOf(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    pending.insert(pending.begin(), expanded.begin(), expanded.end());
  }
  return true;
}

}  // namespace varnello::codesign
