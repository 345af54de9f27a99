/*
 * Judges a release folder in two stages, cheap to costly. filesOf loads the manifest and checks
 * that the files beside it exist and fit it, and refuses at the first mismatch. checkReleaseFolder
 * then joins prefix and published file in a scratch folder, or takes the published file alone when
 * there is no prefix, and passes the package to checkAssembledPackage.
 */
#include "release/release_folder.h"

#include <string>
#include <system_error>

#include "platform/file_manager.h"
#include "release/file_copy.h"
#include "release/manifest_file.h"
#include "release/release_error.h"
#include "release/release_files.h"
#include "release/scratch_folder.h"
#include "verify/bootstrap_verification.h"

namespace varnello::release {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& what) {
  throwReleaseError(ReleaseError::refusedInput, what);
}

std::int64_t sizeOf(const fs::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

// Looks at the entry itself without following a link, so a dangling symbolic link counts as
// present. A status that cannot be read counts as absent instead of throwing.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

ReleaseFolder filesOf(const fs::path& folder) {
  const auto manifest = folder / kManifestFile;
  if (!isPresent(manifest)) {
    refuse(folder.string() + " holds no " + std::string(kManifestFile) +
           ": give the folder that release wrote");
  }
  ReleaseFolder release{.manifest = loadInstallerManifest(manifest),
                        .manifestFile = manifest,
                        .prefixFile = std::nullopt,
                        .publishedFile = folder / kPublishedFile};
  const auto prefix = folder / kPrefixFile;
  if (release.manifest.embeddedPackageBytes) {
    if (!isPresent(prefix)) {
      refuse(folder.string() + " holds no " + std::string(kPrefixFile) +
             ", but the manifest embeds a prefix of " +
             std::to_string(*release.manifest.embeddedPackageBytes) + " bytes");
    }
    release.prefixFile = prefix;
  } else if (isPresent(prefix)) {
    refuse(prefix.string() +
           ": the manifest embeds no prefix; this file belongs to another release");
  }
  requireMatchingPrefix(release.manifest, release.prefixFile);
  if (!isPresent(release.publishedFile)) {
    refuse(folder.string() + " holds no " + std::string(kPublishedFile) +
           " (the file the installer downloads)");
  }
  const auto expected = release.manifest.downloadBytes();
  // With payloadBytes 1000 and embeddedPackageBytes 300 the file must hold exactly 700 bytes; a
  // file of 1000 is refused here, before anything is copied.
  if (const auto bytes = sizeOf(release.publishedFile); bytes != expected) {
    refuse(release.publishedFile.string() + ": has " + std::to_string(bytes) +
           " bytes; the manifest expects " + std::to_string(expected) +
           " (payloadBytes less embeddedPackageBytes): it belongs to another release");
  }
  return release;
}

}  // namespace

ReleaseFolder checkReleaseFolder(const fs::path& folder, const InstallerUtilities& utilities) {
  auto release = filesOf(folder);
  // Must live until the check below has finished, because the joined package and its expansion lie
  // in it. The returned paths point into `folder`, so they stay valid afterwards.
  const ScratchFolder staging("varnello-release-bundle-");
  auto package = release.publishedFile;
  if (release.prefixFile) {
    // Joined by the installer's own assembly, which writes the prefix in front of the tail, in a
    // copy laid out as the installer's download leaves it: room for the prefix, then the tail.
    const auto tail = staging / "Download.bin";
    // With 300 embedded bytes and a 700-byte published file, the tail lands at offsets 300 to 999
    // and leaves 0 to 299 for the prefix.
    copyRange(release.publishedFile, 0, sizeOf(release.publishedFile), tail,
              release.manifest.embeddedPackageBytes.value_or(0));
    package = staging / "Varnello Basic.pkg";
    BootstrapVerification::assemble(*release.prefixFile, tail, package, release.manifest, {});
  }
  checkAssembledPackage(release.manifest, package, staging / "Expansion", utilities);
  return release;
}

}  // namespace varnello::release
