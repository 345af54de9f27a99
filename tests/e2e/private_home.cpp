#include "e2e/private_home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/host_environment.h"

namespace varnello::e2e {
namespace {

void mountOrThrow(const std::string& source,
                  const std::filesystem::path& target,
                  unsigned long flags) {
  if (::mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) != 0) {
    throw std::runtime_error("mount " + source + " on " + target.string() + ": " +
                             std::strerror(errno));
  }
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// `inner` relative to `outer` when it lies inside it.
std::optional<std::filesystem::path> inside(const std::filesystem::path& inner,
                                            const std::filesystem::path& outer) {
  const auto relative = inner.lexically_relative(outer);
  if (relative.empty() || *relative.begin() == "..") {
    return std::nullopt;
  }
  return relative;
}

// The flags of the mount at `target` that a read-only remount must repeat: inside a user namespace
// the kernel refuses one that would clear them.
unsigned long lockedFlags(const std::filesystem::path& target) {
  struct statvfs status {};
  if (::statvfs(target.c_str(), &status) != 0) {
    return 0;
  }
  constexpr std::pair<unsigned long, unsigned long> kKept[] = {
      {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
      {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
  unsigned long flags = 0;
  for (const auto& [state, mountFlag] : kKept) {
    if (status.f_flag & state) {
      flags |= mountFlag;
    }
  }
  return flags;
}

void setProcessControl(int option, unsigned long argument) {
  if (::prctl(option, argument, 0UL, 0UL, 0UL) != 0) {
    throw std::runtime_error("prctl " + std::to_string(option) + ": " + std::strerror(errno));
  }
}

void join(int descriptor, int kind, const char* what) {
  if (::setns(descriptor, kind) != 0) {
    throw std::runtime_error(std::string("join the ") + what +
                             " namespace run-isolated made: " + std::strerror(errno) +
                             (errno == EINVAL ? " (the process runs threads already)" : ""));
  }
}

// run-isolated runs the suite with no capability, as a user's programs run. The suite's own
// mounts come from the user and mount namespace that it made for them, where the suite has the
// rights of their owner; no program it starts has any capability, also when the account is root.
void joinNamespacesOfOwn() {
  const char* named = std::getenv("VARNELLO_ISOLATED_NAMESPACES");
  std::istringstream files(named ? named : "");
  std::string user;
  std::string mount;
  if (!(files >> user >> mount)) {
    throw std::runtime_error("run-isolated names no namespaces for the suite's mounts");
  }
  const platform::UniqueFd userNamespace(::open(user.c_str(), O_RDONLY | O_CLOEXEC));
  const platform::UniqueFd mountNamespace(::open(mount.c_str(), O_RDONLY | O_CLOEXEC));
  if (!userNamespace || !mountNamespace) {
    throw std::runtime_error("open " + user + " and " + mount + ": " + std::strerror(errno));
  }
  ::unsetenv("VARNELLO_ISOLATED_NAMESPACES");
  // Joining a mount namespace moves to its root folder.
  const auto folder = std::filesystem::current_path();
  join(userNamespace.get(), CLONE_NEWUSER, "user");
  join(mountNamespace.get(), CLONE_NEWNS, "mount");
  std::filesystem::current_path(folder);
  setProcessControl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED |
                                           SECBIT_NO_CAP_AMBIENT_RAISE |
                                           SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
  std::ifstream lastFile("/proc/sys/kernel/cap_last_cap");
  unsigned long last = 0;
  if (!(lastFile >> last)) {
    throw std::runtime_error("read /proc/sys/kernel/cap_last_cap");
  }
  for (unsigned long capability = 0; capability <= last; ++capability) {
    setProcessControl(PR_CAPBSET_DROP, capability);
  }
}

}  // namespace

const char* isolationMissing() {
  // run-isolated marks the namespace it made; outside it a mount would change the real system.
  const char* marker = std::getenv("VARNELLO_E2E_ISOLATED");
  if (!marker || std::string(marker) != "1") {
    return "not started through tests/e2e/run-isolated (a private PID and mount namespace)";
  }
  return nullptr;
}

PrivateHome::PrivateHome(const std::filesystem::path& scratch,
                         const std::vector<std::filesystem::path>& readOnly)
    : home_(std::filesystem::weakly_canonical(platform::userHomeDirectory())) {
  if (const char* missing = isolationMissing()) {
    throw std::runtime_error(missing);
  }
  if (home_ == "/") {
    throw std::runtime_error("the account database names no home folder");
  }
  joinNamespacesOfOwn();
  std::filesystem::create_directories(scratch);
  auto keep = [&](const std::filesystem::path& folder, bool readOnlyView) {
    const auto canonical = std::filesystem::canonical(folder);
    if (const auto relative = inside(canonical, home_)) {
      // Held open, so that it can be mounted back once the home is covered.
      platform::UniqueFd descriptor(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!descriptor) {
        throw std::runtime_error("open " + canonical.string() + ": " + std::strerror(errno));
      }
      kept_.push_back({*relative, std::move(descriptor), readOnlyView});
    }
  };
  for (const auto& folder : readOnly) {
    keep(folder, true);
  }
  keep(scratch, false);
  std::filesystem::create_directories(scratch / "empty-home");
  use(scratch / "empty-home");
}

PrivateHome::~PrivateHome() {
  if (covered_) {
    ::umount2(home_.c_str(), MNT_DETACH);
  }
}

void PrivateHome::use(const std::filesystem::path& folder) {
  if (covered_ && ::umount2(home_.c_str(), MNT_DETACH) != 0) {
    throw std::runtime_error("umount " + home_.string() + ": " + std::strerror(errno));
  }
  covered_ = false;
  mountOrThrow(folder.string(), home_, MS_BIND);
  covered_ = true;
  for (const auto& kept : kept_) {
    const auto target = home_ / kept.relative;
    std::filesystem::create_directories(target);
    const auto source = "/proc/self/fd/" + std::to_string(kept.folder.get());
    mountOrThrow(source, target, MS_BIND | MS_REC);
    if (kept.readOnly) {
      mountOrThrow(source, target, MS_BIND | MS_REMOUNT | MS_RDONLY | lockedFlags(target));
    }
  }
  if (!sameFolder(home_, folder)) {
    throw std::runtime_error("the home folder is not covered by " + folder.string());
  }
}

}  // namespace varnello::e2e
