#include <linux/magic.h>
#include <sys/vfs.h>

#include "platform/system_version.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

constexpr SystemVersion kSupported{14, 0, 0};
constexpr SystemVersion kUnsupported{13, 0, 0};

// Not in every kernel's header set.
constexpr long kNtfs3Magic = 0x5346544e;
constexpr long kHfsPlusMagic = 0x482b;

// File systems whose kernel drivers refuse the exchanging rename (renameat2 with
// RENAME_EXCHANGE) on every kernel: the network file systems, which cannot hand an exchange to
// their servers, eCryptfs, which passes no rename flag down, and the foreign disk formats that
// only learnt RENAME_NOREPLACE. A file system missing here may still lack one of the operations;
// the installation then fails with its own message.
constexpr long kWithoutAtomicRenames[] = {
    NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC,   CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, V9FS_MAGIC,
    CEPH_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfs3Magic,      kHfsPlusMagic,    ECRYPTFS_SUPER_MAGIC,
};

}  // namespace

std::optional<long> fileSystemTypeOf(const fs::path& path) noexcept {
  try {
    // The Applications folder may not exist yet; it will be made on the volume of its parent.
    for (auto at = path; !at.empty(); at = at.parent_path()) {
      struct statfs volume {};
      if (::statfs(at.c_str(), &volume) == 0) {
        return static_cast<long>(volume.f_type);
      }
      if (at == at.root_path() || at == at.parent_path()) {
        break;
      }
    }
  } catch (...) {
    // Only copying the path can throw (out of memory): no answer.
  }
  return std::nullopt;
}

SystemVersion systemVersionForFileSystem(std::optional<long> type) noexcept {
  if (type) {
    for (const long unsupported : kWithoutAtomicRenames) {
      if (*type == unsupported) {
        return kUnsupported;
      }
    }
  }
  return kSupported;
}

SystemVersion systemVersionForHome(const std::function<fs::path()>& homeDirectory) noexcept {
  try {
    return systemVersionForFileSystem(fileSystemTypeOf(homeDirectory() / "Applications"));
  } catch (...) {
    // No home folder (no entry in the account database, say): the installation, which needs it
    // too, reports that.
    return kSupported;
  }
}

SystemVersion operatingSystemVersion() noexcept {
  return systemVersionForHome(userHomeDirectory);
}

}  // namespace varnello::platform
