#include "support/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace varnello::testing {

void writeFile(const std::filesystem::path& path, std::string_view contents) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open shows up here too, since writing to an unopened stream sets its error state.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string readFileIfPresent(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  if (in) {
    contents << in.rdbuf();
  }
  return contents.str();
}

std::int64_t roomHeldBy(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? std::int64_t{info.st_blocks} * 512 : 0;
}

bool allocatesRoomAhead(const std::filesystem::path& folder) {
  constexpr std::int64_t kProbeBytes = 1024 * 1024;
  std::string pattern = (folder / ".room-probe-XXXXXX").string();
  const platform::UniqueFd probe(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!probe) {
    return false;
  }
  ::unlink(pattern.c_str());
  struct stat info {};
  return ::fallocate(probe.get(), FALLOC_FL_KEEP_SIZE, 0, kProbeBytes) == 0 &&
         ::fstat(probe.get(), &info) == 0 && std::int64_t{info.st_blocks} * 512 >= kProbeBytes;
}

void writeScript(const std::filesystem::path& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

unsigned permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  // The mask drops the file type and keeps the special bits: 0104755 becomes 04755.
  return static_cast<unsigned>(info.st_mode & 07777);
}

bool giveToAnotherAccount(const std::filesystem::path& path, bool recursive) {
  // -1 keeps the group.
  if (::geteuid() == kAnotherAccount ||
      ::lchown(path.c_str(), kAnotherAccount, static_cast<gid_t>(-1)) != 0) {
    return false;
  }
  if (recursive && std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(path)) {
      if (::lchown(item.path().c_str(), kAnotherAccount, static_cast<gid_t>(-1)) != 0) {
        return false;
      }
    }
  }
  return true;
}

void takeBackFromAnotherAccount(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
    return;
  }
  // The folder first, so that its items can be reached.
  (void)::lchown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1));
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
    return;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    (void)::lchown(it->path().c_str(), ::geteuid(), static_cast<gid_t>(-1));
  }
}

}  // namespace varnello::testing
