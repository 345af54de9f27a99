#include "placement/info_plist.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include <plist/plist.h>

#include "platform/file_manager.h"

namespace varnello {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
  const plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) {
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<BundleVersions> bundleVersionsFromPropertyList(std::string_view contents) noexcept {
  if (contents.empty() || contents.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_memory(contents.data(), static_cast<std::uint32_t>(contents.size()), &parsed);
  const PlistHandle root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  try {
    return BundleVersions{
        .shortVersion = stringValue(root.get(), "CFBundleShortVersionString"),
        .build = stringValue(root.get(), "CFBundleVersion"),
    };
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<BundleVersions> readBundleVersions(const std::filesystem::path& bundle) noexcept {
  try {
    return bundleVersionsFromPropertyList(
        platform::FileManager::contentsOfFile(bundle / "Contents" / "Info.plist"));
  } catch (...) {
    // An unreadable property list is a bundle that cannot be judged, which is a negative answer.
    return std::nullopt;
  }
}

}  // namespace varnello
