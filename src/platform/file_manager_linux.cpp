#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/unique_fd.h"

namespace varnello::platform {
namespace {

FileAttributes::Type typeOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileAttributes::Type::regular;
  }
  if (S_ISDIR(mode)) {
    return FileAttributes::Type::directory;
  }
  if (S_ISLNK(mode)) {
    return FileAttributes::Type::symbolicLink;
  }
  return FileAttributes::Type::other;
}

void makeOneDirectory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    throwFileError(errno, FileAccess::writing, path);
  }
  // mkdir applies the umask; the caller's permissions are meant exactly.
  if (::chmod(path.c_str(), mode) != 0) {
    throwFileError(errno, FileAccess::writing, path);
  }
}

}  // namespace

void FileManager::createDirectory(const std::filesystem::path& path,
                                  mode_t mode,
                                  bool withParents) {
  if (!withParents) {
    makeOneDirectory(path, mode);
    return;
  }
  std::filesystem::path partial;
  for (const auto& component : path.lexically_normal()) {
    partial /= component;
    if (component.empty() || partial == partial.root_path()) {
      continue;
    }
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        throwFileError(EEXIST, FileAccess::writing, partial);
      }
      continue;
    }
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      throwFileError(errno, FileAccess::writing, partial);
    }
  }
}

void FileManager::moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throwFileError(errno, FileAccess::writing, to);
  }
}

void FileManager::removeItem(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string FileManager::contentsOfFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throwFileError(errno, FileAccess::reading, path);
  }
  std::string contents;
  char buffer[16384];
  while (true) {
    const auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError(errno, FileAccess::reading, path);
    }
    if (got == 0) {
      return contents;
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

FileAttributes FileManager::attributesOfItem(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    throwFileError(errno, FileAccess::reading, path);
  }
  return {typeOf(info.st_mode), static_cast<std::int64_t>(info.st_size)};
}

std::optional<FileAttributes> FileManager::attributesIfPresent(
    const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileAttributes{typeOf(info.st_mode), static_cast<std::int64_t>(info.st_size)};
}

}  // namespace varnello::platform
