// The file-manager operations the installer relies on. All of them block, so callers on the main
// thread keep to the quick ones (creating or removing a staging folder). Failures are thrown as
// file-manager errors with the POSIX error nested (see file_errors.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace varnello::platform {

struct FileAttributes {
  enum class Type { regular, directory, symbolicLink, other };
  Type type;
  std::int64_t size;
  // Together these name the item on this system. A file system may give a new item the number
  // of one just deleted, so the item's creation time (0 where the file system keeps none) is
  // part of it; unlike a change time, it survives a rename.
  std::uint64_t fileSystemNumber;
  std::uint64_t fileNumber;
  std::int64_t creationNanoseconds;

  // Whether both describe the same item: false for an item that replaced another.
  bool isSameItem(const FileAttributes& other) const noexcept {
    return fileSystemNumber == other.fileSystemNumber && fileNumber == other.fileNumber &&
           creationNanoseconds == other.creationNanoseconds;
  }
};

class FileManager {
 public:
  FileManager() = delete;

  // Creates `path` with the given permissions. Without `withParents` a missing parent or an
  // existing item fails; with it, missing parents are created and an existing folder is fine.
  // Without `withParents`, a failure leaves no folder at `path`.
  static void createDirectory(const std::filesystem::path& path, mode_t mode, bool withParents);

  // Moves `from` to `to` in one rename that fails when anything exists at `to`; nothing at `to`
  // is ever replaced. A failure leaves both places as they were.
  static void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

  // Removes the item and, for a folder, everything in it, without following symbolic links.
  // Errors are ignored: removal is clean-up and has no caller that could act on them.
  static void removeItem(const std::filesystem::path& path) noexcept;

  // The whole content of the file at `path`, following symbolic links.
  static std::string contentsOfFile(const std::filesystem::path& path);

  // Attributes of the item itself; a symbolic link is not followed.
  static FileAttributes attributesOfItem(const std::filesystem::path& path);

  // `path` with its symbolic links resolved as far as it exists, the rest taken as written, so
  // that two ways to one item compare equal. Never throws.
  static std::filesystem::path resolvingSymbolicLinks(const std::filesystem::path& path) noexcept;

  // Attributes as above, or nothing when they cannot be read.
  static std::optional<FileAttributes> attributesIfPresent(
      const std::filesystem::path& path) noexcept;
  // The same for the item `name` inside the folder open at the descriptor `folder`.
  static std::optional<FileAttributes> attributesIfPresent(
      int folder,
      const std::filesystem::path& name) noexcept;
};

}  // namespace varnello::platform
