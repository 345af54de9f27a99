#include <utility>

#include "build_identity.h"
#include "manifest/hex_text.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/build_number.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "platform/trusted_folder.h"

namespace varnello {
namespace {

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::filesystem::path BootstrapSystemInstaller::applicationsDirectory(
    const BootstrapManifest& /*manifest*/,
    const platform::HostEnvironment& host) {
  return host.homeDirectory() / "Applications";
}

std::optional<std::filesystem::path> BootstrapSystemInstaller::reusableApp(
    const BootstrapManifest& manifest,
    const platform::HostEnvironment& host,
    const std::filesystem::path& systemApplications,
    std::stop_token stop) noexcept {
  try {
    const auto user = applicationsDirectory(manifest, host) / kTargetBundleFileName;
    if (auto found = reusableApp(user, manifest, host, stop)) {
      return found;
    }
    // Whatever occupies the user's place is what the user sees first; a system copy behind it
    // would be opened in its stead, so the system folder only counts when the place is empty.
    if (exists(user)) {
      return std::nullopt;
    }
    return reusableApp(systemApplications / kTargetBundleFileName, manifest, host, stop);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> BootstrapSystemInstaller::reusableApp(
    const std::filesystem::path& bundle,
    const BootstrapManifest& manifest,
    const platform::HostEnvironment& host,
    std::stop_token stop) noexcept {
  // However well it is signed, a copy in a folder that another account can change is not this
  // user's to open: that account could put its own app in its place at any time. The copy's own
  // items are the code-signing utility's to judge.
  if (!platform::openTrustedFolder(bundle.parent_path(), host.accounts)) {
    return std::nullopt;
  }
  if (matches(bundle, manifest, host, stop)) {
    return bundle;
  }
  const auto build = trustedBuild(bundle, manifest, host, stop);
  if (build && compareNumerically(*build, manifest.build) == std::strong_ordering::greater) {
    return bundle;
  }
  return std::nullopt;
}

bool BootstrapSystemInstaller::exists(const std::filesystem::path& path) noexcept {
  return platform::FileManager::attributesIfPresent(path).has_value();
}

bool BootstrapSystemInstaller::matches(const std::filesystem::path& bundle,
                                       const BootstrapManifest& manifest,
                                       const platform::HostEnvironment& host,
                                       std::stop_token stop) noexcept {
  if (!hasValidSignature(bundle, manifest, true, host, stop)) {
    return false;
  }
  const auto versions = readBundleVersions(bundle);
  return versions && versions->build == manifest.build &&
         versions->shortVersion == manifest.version;
}

std::optional<std::string> BootstrapSystemInstaller::trustedBuild(
    const std::filesystem::path& bundle,
    const BootstrapManifest& manifest,
    const platform::HostEnvironment& host,
    std::stop_token stop) noexcept {
  if (!hasValidSignature(bundle, manifest, false, host, stop)) {
    return std::nullopt;
  }
  auto versions = readBundleVersions(bundle);
  if (!versions || !versions->build || !isTrustedBuildPattern(*versions->build)) {
    return std::nullopt;
  }
  return std::move(versions->build);
}

std::vector<std::string> BootstrapSystemInstaller::requirementClauses(
    const std::optional<std::string>& cdhash) {
  std::vector<std::string> clauses{
      "identifier " + inQuotes(build::kTargetBundleIdentifier),
      "anchor apple generic",
      "certificate leaf[subject.OU] = " + inQuotes(build::kTeamIdentifier),
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists",
  };
  if (cdhash) {
    clauses.push_back("cdhash H" + inQuotes(asciiLowercased(*cdhash)));
  }
  return clauses;
}

bool BootstrapSystemInstaller::hasValidSignature(const std::filesystem::path& bundle,
                                                 const BootstrapManifest& manifest,
                                                 bool pinned,
                                                 const platform::HostEnvironment& host,
                                                 std::stop_token stop) noexcept {
  try {
    // Only a real folder is judged: a link could point the tool at another bundle than the one
    // that would be opened or replaced, and an absent bundle should not cost a process.
    const auto attributes = platform::FileManager::attributesIfPresent(bundle);
    if (!attributes || attributes->type != platform::FileAttributes::Type::directory) {
      return false;
    }
    std::optional<std::string> cdhash;
    if (pinned) {
      // Only a well-formed hash is quoted into the requirement: a quote in it could change what
      // the requirement says instead of only naming a hash.
      if (!manifest.installedAppCDHash || !isASCIIHex(*manifest.installedAppCDHash, 40)) {
        return false;
      }
      cdhash = *manifest.installedAppCDHash;
    }
    std::string requirement;
    for (const auto& clause : requirementClauses(cdhash)) {
      requirement += (requirement.empty() ? "" : " and ") + clause;
    }
    return run(host.codeSigningUtility,
               {"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()},
               std::move(stop)) == 0;
  } catch (...) {
    // A tool that cannot be started, or was stopped, has vouched for nothing.
    return false;
  }
}

}  // namespace varnello
