#include "release/manifest_file.h"

#include <string>
#include <system_error>

#include "manifest/manifest_coding.h"
#include "platform/file_manager.h"
#include "release/release_error.h"

namespace varnello::release {
namespace {

[[noreturn]] void refuse(const std::string& what) {
  throwReleaseError(ReleaseError::refusedInput, what);
}

}  // namespace

BootstrapManifest loadInstallerManifest(const std::filesystem::path& path) {
  const auto text = platform::FileManager::contentsOfFile(path);
  const auto manifest = [&] {
    try {
      return decodeManifest(text);
    } catch (const DecodingError& error) {
      refuse(path.string() + " does not decode as a manifest: " + error.what());
    }
  }();
  try {
    manifest.validate();
  } catch (const std::system_error&) {
    refuse("the installer refuses the manifest " + path.string());
  }
  if (!manifest.installedAppCDHash) {
    refuse("the manifest " + path.string() + " has no installedAppCDHash");
  }
  return manifest;
}

void requireMatchingPrefix(const BootstrapManifest& manifest,
                           const std::optional<std::filesystem::path>& prefix) {
  if (manifest.embeddedPackageBytes.has_value() != prefix.has_value()) {
    refuse(manifest.embeddedPackageBytes ? "the manifest embeds a prefix: give it with --prefix"
                                         : "the manifest embeds no prefix: drop --prefix");
  }
  if (prefix &&
      platform::FileManager::attributesOfItem(*prefix).size != *manifest.embeddedPackageBytes) {
    refuse(prefix->string() + " does not have the manifest's embeddedPackageBytes (" +
           std::to_string(*manifest.embeddedPackageBytes) + " bytes)");
  }
}

}  // namespace varnello::release
