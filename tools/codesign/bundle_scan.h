// Reading a bundle folder into its code directory. The walk goes through folder descriptors and
// never follows a symbolic link: a link is recorded with its target, and refused when that
// target leads out of the bundle. Blocks (reads every file); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "codesign/code_directory.h"
#include "platform/trusted_accounts.h"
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

// Throws, naming `path` (the bundle folder when empty), CodeSigningError::writableByOthers when
// the item with `status` lets its group or others write it (a symbolic link's own mode means
// nothing), and ownedByAnotherAccount when its owner is not one of `owners` (the signing or
// verifying user, or root): that account could change it whatever its mode says.
void requireChangeableByOwnerOnly(const struct stat& status,
                                  std::string_view path,
                                  const platform::TrustedOwners& owners);

// The listing of the bundle open at `bundleFd` under `identifier`: the bundle folder's permission
// bits, and every folder (with its permission bits), regular file (with its permission bits and
// size) and symbolic link (with its target) below it, except the signature folder and what it
// holds; file digests are left empty, and no file is opened. Throws
// CodeSigningError::writableByOthers (the bundle folder, a folder or a file writable by its group
// or others), ownedByAnotherAccount (any item, the bundle folder included, owned by an account
// other than this process's user or root), linkLeavesBundle, unsupportedItem (a device, socket or
// pipe; a set-user-ID or set-group-ID file; more than 64 nested folders or 1,000,000 items) or
// ioFailure.
CodeDirectory listBundle(int bundleFd, std::string identifier);

// Hashes the files of a listed bundle one at a time, reaching each through its folders without
// following a link. Holds the descriptor of the last folder used. A file of 1 MiB or more is read
// ahead in 1 MiB chunks on a helper thread, into a ring of four that lives as long as the file's
// hashing.
class FileHasher {
 public:
  explicit FileHasher(int bundleFd);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The SHA-256 (lower-case hex) of the listed file `file`, reading at most its listed size.
  // Throws itemModified when the file's size is not the listed one (checked before any byte is
  // read) or changes while it is read, itemRemoved when its folder is gone, unsupportedItem when
  // it is no longer a regular file, ioFailure otherwise.
  std::string digestOf(const CodeDirectoryEntry& file);

 private:
  int openFolder(const std::string& folder);

  int bundleFd_;
  std::string folderPath_;
  platform::UniqueFd folderFd_;
};

// The complete code directory of the bundle open at `bundleFd` under `identifier`: its listing
// with every file hashed. Throws what listBundle and FileHasher throw.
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
