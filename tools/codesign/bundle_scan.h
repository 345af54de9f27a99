// Reading a bundle folder into its code directory. The walk goes through folder descriptors and
// never follows a symbolic link: a link is recorded with its target, and refused when that
// target leads out of the bundle. Blocks (reads every file); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codesign/code_directory.h"
#include "platform/unique_fd.h"

namespace varnello::codesign {

// Where a bundle's signature lives, relative to the bundle folder, and its two files.
inline constexpr std::string_view kContentsFolder = "Contents";
inline constexpr std::string_view kSignatureFolderName = "_CodeSignature";
inline constexpr std::string_view kSignatureFolder = "Contents/_CodeSignature";
inline constexpr std::string_view kCodeDirectoryFile = "CodeDirectory";
inline constexpr std::string_view kSignatureFile = "CodeSignature";

// The bundle folder at `bundle`, opened for reading. Throws CodeSigningError::notABundle when it
// is missing, not a folder, or a symbolic link.
platform::UniqueFd openBundle(const std::filesystem::path& bundle);

// The code directory of the bundle open at `bundleFd` under `identifier`: every folder, regular
// file and symbolic link below it, except the signature folder and what it holds. Throws
// CodeSigningError::linkLeavesBundle, unsupportedItem (a device, socket or pipe; more than 64
// nested folders or 1,000,000 items) or ioFailure.
CodeDirectory scanBundle(int bundleFd, std::string identifier);

// The names in the folder open at `folderFd`, sorted bytewise, without "." and "..". `path`
// names the folder in a diagnosis. Throws ioFailure.
std::vector<std::string> folderItemNames(int folderFd, std::string_view path);

// The whole regular file `name` inside the folder open at `folderFd`, without following a link,
// or nothing when there is no item of that name. Throws unsupportedItem for an item that is not a
// regular file or is larger than `limit` bytes, ioFailure for a failed read.
std::optional<std::string> readSmallFile(int folderFd, std::string_view name, std::size_t limit);

// The folder `name` inside the folder open at `folderFd`, without following a link; an invalid
// descriptor when there is no item of that name. Throws unsupportedItem for an item that is not a
// folder, ioFailure otherwise.
platform::UniqueFd openSubfolder(int folderFd, std::string_view name);

}  // namespace varnello::codesign
