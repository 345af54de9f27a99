#include "release/app_info.h"

#include <system_error>

#include <sys/stat.h>

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "manifest/hex_text.h"
#include "placement/build_number.h"
#include "platform/info_dictionary.h"

namespace varnello::release {
namespace {

constexpr const char* kIdentifierKey = "CFBundleIdentifier";
constexpr const char* kExecutableKey = "CFBundleExecutable";
constexpr const char* kVersionKey = "CFBundleShortVersionString";
constexpr const char* kBuildKey = "CFBundleVersion";

std::string missing(const char* key) {
  return std::string("Contents/Info.plist has no ") + key + " string";
}

// Why Contents/MacOS/`name` is not a program the installer can start, or nothing.
std::optional<std::string> executableRefusal(const std::filesystem::path& app,
                                             const std::string& name) {
  const auto shown = "Contents/MacOS/" + cli::printableText(name);
  if (!platform::isPlainFileName(name)) {
    return std::string(kExecutableKey) + " must be a file name in Contents/MacOS, not " +
           cli::printableText(name);
  }
  // Not followed: the installer starts what lies there, and a link could lead out of the bundle.
  struct stat status {};
  const auto path = app / "Contents" / "MacOS" / name;
  if (::lstat(path.c_str(), &status) != 0) {
    return std::string(kExecutableKey) + " names " + shown + ", which does not exist";
  }
  if (!S_ISREG(status.st_mode)) {
    return std::string(kExecutableKey) + " names " + shown + ", which is not a regular file";
  }
  if ((status.st_mode & S_IXUSR) == 0) {
    return std::string(kExecutableKey) + " names " + shown + ", which is not executable";
  }
  return std::nullopt;
}

// Why `identifier` is not the one this build installs, or nothing. The installer compares it
// exactly: it is the identifier the signature must name and the one a running copy is found by.
std::optional<std::string> identifierRefusal(const std::string& identifier) {
  const std::string target(build::kTargetBundleIdentifier);
  if (identifier == target) {
    return std::nullopt;
  }
  const auto shown = cli::printableText(identifier);
  if (asciiLowercased(identifier) == asciiLowercased(target)) {
    return std::string(kIdentifierKey) + " is " + shown + ", which differs from this build's " +
           target + " in letter case; identifiers are compared exactly: write " + target;
  }
  return std::string(kIdentifierKey) + " is " + shown + "; this build installs only " + target +
         " (VARNELLO_TARGET_BUNDLE_IDENTIFIER)";
}

}  // namespace

std::optional<std::string> appInfoRefusal(const std::filesystem::path& app) {
  const auto strings =
      platform::readInfoStrings(app, {kIdentifierKey, kExecutableKey, kVersionKey, kBuildKey});
  if (!strings) {
    return "the app has no readable Contents/Info.plist (a property list with a dictionary)";
  }
  for (const auto* key : {kIdentifierKey, kExecutableKey, kVersionKey, kBuildKey}) {
    if (const auto value = platform::infoString(*strings, key); !value || value->empty()) {
      return missing(key);
    }
  }
  if (auto refusal = identifierRefusal(*platform::infoString(*strings, kIdentifierKey))) {
    return refusal;
  }
  if (auto refusal = executableRefusal(app, *platform::infoString(*strings, kExecutableKey))) {
    return refusal;
  }
  if (const auto build = *platform::infoString(*strings, kBuildKey);
      !isTrustedBuildPattern(build)) {
    return std::string(kBuildKey) +
           " must be two to four numbers joined by dots (1.0, 2026.1.3), "
           "as the installer compares builds, not " +
           cli::printableText(build);
  }
  return std::nullopt;
}

}  // namespace varnello::release
