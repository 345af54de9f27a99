// The information property list of an app bundle: "Contents/Info.plist", XML or binary.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::platform {

using InfoStrings = std::map<std::string, std::string, std::less<>>;

// The string values of `keys` in the top-level dictionary of the property list `contents`, XML or
// binary; a key that is missing or holds no string is left out. Nothing when it cannot be parsed
// or its top level is not a dictionary. Never throws; any thread.
std::optional<InfoStrings> infoStringsFromPropertyList(
    std::string_view contents,
    std::initializer_list<std::string_view> keys) noexcept;

// The string values of `keys` in the top-level dictionary of `bundle`'s Contents/Info.plist; a key
// that is missing or holds no string is left out. Nothing when the file cannot be read or parsed,
// or its top level is not a dictionary. The file is read as one that anybody may have put there
// (readUntrustedFile): a symbolic link, anything but a regular file, or a file past 1 MiB is
// unreadable. Never throws; blocks; any thread.
std::optional<InfoStrings> readInfoStrings(const std::filesystem::path& bundle,
                                           std::initializer_list<std::string_view> keys) noexcept;

// The value of `key` in `strings`, or nothing.
inline std::optional<std::string> infoString(const InfoStrings& strings, std::string_view key) {
  const auto found = strings.find(key);
  return found == strings.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Whether `name`, a bundle's own text, is a plain file name: one that cannot lead out of the
// folder it is looked up in.
inline bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace varnello::platform
