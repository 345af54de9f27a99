/*
 * Splits a signed package into a prefix to bundle and a file to publish, and writes the manifest
 * that describes them. makeRelease() first gathers facts from the expanded app, then manifestFor()
 * builds the manifest and puts it through the installer's decoding and rules, and only then is the
 * output folder touched. A release that breaks those rules therefore leaves no output behind.
 */
#include "release/release_making.h"

#include <string_view>
#include <system_error>

#include "manifest/bootstrap_failure.h"
#include "manifest/hex_text.h"
#include "manifest/manifest_coding.h"
#include "manifest/target_app.h"
#include "pkgutil/error_text.h"
#include "pkgutil/package_expansion.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "release/file_copy.h"
#include "release/manifest_file.h"
#include "release/release_error.h"
#include "release/release_files.h"
#include "release/scratch_folder.h"
#include "verify/file_digest.h"

namespace varnello::release {
namespace {

// What the manifest says about the app, read from the package itself.
struct AppFacts {
  std::string version;
  std::string build;
  std::string cdhash;
};

AppFacts inspectApp(const std::filesystem::path& package, const CodeDirectoryHash& cdhashOf) {
  const ScratchFolder scratch("varnello-release-");
  const auto expansion = scratch / "Package";
  pkgutil::expandPackage(package, expansion);
  const auto app = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  const auto versions = readBundleVersions(app);
  // The order matters: the two fields may be read only once versions is known to hold something.
  if (!versions || !versions->shortVersion || !versions->build) {
    throwReleaseError(ReleaseError::refusedInput,
                      "the package holds no Payload/Applications/" +
                          std::string(kTargetBundleFileName) +
                          " with CFBundleShortVersionString and CFBundleVersion");
  }
  // Any standard exception from cdhashOf counts as an unreadable signature and becomes
  // refusedInput with advice for the maker.
  try {
    return {.version = *versions->shortVersion,
            .build = *versions->build,
            .cdhash = asciiLowercased(cdhashOf(app))};
  } catch (const std::exception& error) {
    throwReleaseError(ReleaseError::refusedInput,
                      "the app in the package has no readable code signature (sign it with "
                      "sign-app before packaging): " +
                          pkgutil::describeError(error));
  }
}

BootstrapManifest manifestFor(const ReleaseRequest& request,
                              const AppFacts& app,
                              std::int64_t packageBytes) {
  const auto url = platform::URL::parse(request.payloadURL);
  if (!url) {
    throwReleaseError(ReleaseError::refusedInput, "not a URL: " + request.payloadURL);
  }
  // For a package of 1000 bytes, 999 is accepted and 1000 is not, so at least one byte is left to
  // publish.
  if (request.embeddedPackageBytes &&
      (*request.embeddedPackageBytes < 0 || *request.embeddedPackageBytes >= packageBytes)) {
    throwReleaseError(ReleaseError::refusedInput,
                      "--embedded must be at least 0 and less than the package's " +
                          std::to_string(packageBytes) + " bytes");
  }
  BootstrapManifest manifest{
      .version = app.version,
      .build = app.build,
      .payloadURL = *url,
      .payloadBytes = packageBytes,
      // No embedded bytes is no prefix at all, not an empty one.
      .embeddedPackageBytes =
          request.embeddedPackageBytes == 0 ? std::nullopt : request.embeddedPackageBytes,
      .installedAppCDHash = app.cdhash,
      .payloadSHA256 = sha256OfFile(request.package, {}),
      .localTesting = false,
      .allowUnsignedTestPayload = false,
  };
  // The decoded copy replaces the original, so the rules below judge what a reader of the file
  // would get, not the values as assembled here.
  try {
    // Exactly what the installer will do with the bundled file.
    manifest = decodeManifest(encodeManifest(manifest));
  } catch (const DecodingError& error) {
    throwReleaseError(ReleaseError::refusedInput,
                      std::string("the manifest does not decode again: ") + error.what());
  }
  if (const auto rule = brokenManifestRule(manifest)) {
    throwReleaseError(ReleaseError::refusedInput,
                      "the installer would refuse this release: " + *rule);
  }
  return manifest;
}

}  // namespace

BootstrapManifest makeRelease(const ReleaseRequest& request, const CodeDirectoryHash& cdhashOf) {
  // Measured once and used both for payloadBytes and for the copies below, so that their lengths
  // agree with the manifest.
  const auto packageBytes = platform::FileManager::attributesOfItem(request.package).size;
  const auto app = inspectApp(request.package, cdhashOf);
  const auto manifest = manifestFor(request, app, packageBytes);

  const auto& out = request.outputFolder;
  platform::FileManager::createDirectory(out, 0755, true);
  writeNewFile(out / kManifestFile, encodeManifest(manifest));
  const auto prefixBytes = manifest.embeddedPackageBytes.value_or(0);
  if (manifest.embeddedPackageBytes) {
    copyRange(request.package, 0, prefixBytes, out / kPrefixFile);
  }
  // With 1000 package bytes and 200 embedded, the prefix holds bytes 0 to 199 and this file the
  // 800 from offset 200. With nothing embedded prefixBytes is 0 and the whole package is copied.
  copyRange(request.package, prefixBytes, packageBytes - prefixBytes, out / kPublishedFile);
  return manifest;
}

}  // namespace varnello::release
