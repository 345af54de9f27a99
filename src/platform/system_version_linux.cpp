#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/file_manager.h"
#include "platform/system_version.h"
#include "platform/unique_fd.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

enum class Probe { supported, unsupported, unknown };

// The errors with which the kernel or the file system says that it lacks an operation.
bool meansUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOLCK;
}

Probe failedWith(int error) {
  return meansUnsupported(error) ? Probe::unsupported : Probe::unknown;
}

bool createFile(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).get() >= 0;
}

Probe probeIn(const fs::path& folder) {
  if (!createFile(folder / "a") || !createFile(folder / "b")) {
    return Probe::unknown;
  }
  const auto a = folder / "a";
  const auto b = folder / "b";
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return failedWith(errno);
  }
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) {
    return Probe::unsupported;  // "b" was replaced: the flag was not honoured.
  }
  if (errno != EEXIST) {
    return failedWith(errno);
  }
  const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) {
    return Probe::unknown;
  }
  if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
    return failedWith(errno);
  }
  return Probe::supported;
}

}  // namespace

SystemVersion probeSystemVersion(const fs::path& applications) noexcept {
  try {
    std::error_code error;
    const auto volume =
        fs::is_directory(applications, error) ? applications : applications.parent_path();
    const auto folder = volume / (".varnello-probe-" + randomUUIDString());
    if (::mkdir(folder.c_str(), 0700) != 0) {
      return {14, 0, 0};
    }
    const auto outcome = probeIn(folder);
    FileManager::removeItem(folder);
    return {outcome == Probe::unsupported ? 13 : 14, 0, 0};
  } catch (...) {
    return {14, 0, 0};
  }
}

SystemVersion operatingSystemVersion() {
  // The answer cannot change while the installer runs, so the folder is probed once.
  static const SystemVersion version = probeSystemVersion(userHomeDirectory() / "Applications");
  return version;
}

}  // namespace varnello::platform
