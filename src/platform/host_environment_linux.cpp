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

HostEnvironment HostEnvironment::system(const std::filesystem::path& bundle) {
  return {
      .homeDirectory = userHomeDirectory,
      .temporaryDirectory = userTemporaryDirectory,
      .makeUUID = randomUUIDString,
      .systemVersion = operatingSystemVersion,
      .packageUtility = toolPath(build::kPackageUtilityPath, bundle),
      .codeSigningUtility = toolPath(build::kCodeSigningUtilityPath, bundle),
      .accounts = trustedAccountsOfThisProcess(),
      .proxyHelper = toolPath(build::kProxyHelperPath, bundle),
  };
}

std::filesystem::path toolPath(std::string_view configured, const std::filesystem::path& bundle) {
  const std::filesystem::path path(configured);
  return path.is_absolute() ? path : bundle / path;
}

std::filesystem::path userHomeDirectory() {
  // The account database, not $HOME: the home folder is the user's, not the caller's setting.
  return accountHomeDirectory(::getuid());
}

std::filesystem::path accountHomeDirectory(uid_t uid, std::size_t bufferBytes) {
  if (bufferBytes == 0) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    bufferBytes = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  }
  std::vector<char> buffer(bufferBytes);
  passwd entry{};
  passwd* found = nullptr;
  int result = 0;
  // The suggested size is only a hint: an entry with many or long fields needs more.
  while ((result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0) {
    throwPosixError(result, "getpwuid_r");
  }
  // Guessing a folder here would put the user's Applications folder somewhere else, such as the
  // system's own; without a recorded absolute home there is no answer.
  if (!found) {
    throwPosixError(ENOENT, "getpwuid_r");
  }
  if (!found->pw_dir || found->pw_dir[0] != '/') {
    throwPosixError(EINVAL, "getpwuid_r");
  }
  return found->pw_dir;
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
