#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include "build_identity.h"
#include "platform/file_errors.h"
#include "platform/host_environment.h"

namespace varnello::platform {

HostEnvironment HostEnvironment::system() {
  return {
      .homeDirectory = userHomeDirectory,
      .temporaryDirectory = userTemporaryDirectory,
      .makeUUID = randomUUIDString,
      .systemVersion = operatingSystemVersion,
      .packageUtility = std::filesystem::path(build::kPackageUtilityPath),
      .codeSigningUtility = std::filesystem::path(build::kCodeSigningUtilityPath),
  };
}

std::filesystem::path userHomeDirectory() {
  // The account database, not $HOME: the home folder is the user's, not the caller's setting.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

std::filesystem::path userTemporaryDirectory() {
  // The platform's convention for the per-user temporary folder.
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && tmpdir[0] == '/') {
    return tmpdir;
  }
  return "/tmp";
}

std::string randomUUIDString() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwPosixError(errno, "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace varnello::platform
