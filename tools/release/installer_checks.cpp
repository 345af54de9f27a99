/*
 * Runs a package through the installer's own verification and then through checks of the app
 * inside it, stopping at the first failure. The package is verified before it is expanded, so one
 * that fails is not unpacked. Both stages work with the utilities the caller passes, and a refusal
 * leaves as ReleaseError::checkFailed with a sentence naming the check. A verification failure
 * arrives as an error code, so the package is read again where the sentence needs its actual size,
 * digest or signer.
 */
#include "release/installer_checks.h"

#include <string>
#include <system_error>

#include "cli/diagnosis.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/hex_text.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "release/app_info.h"
#include "release/app_signature.h"
#include "release/installer_signer.h"
#include "release/release_error.h"
#include "verify/bootstrap_verification.h"
#include "verify/file_digest.h"

namespace varnello::release {
namespace {

[[noreturn]] void failCheck(const std::string& what) {
  throwReleaseError(ReleaseError::checkFailed, what);
}

// Starts from the system's environment and replaces just the two utility paths, so the installer's
// code runs against the given utilities with everything else unchanged.
platform::HostEnvironment hostWith(const InstallerUtilities& utilities) {
  auto host = platform::HostEnvironment::system();
  host.packageUtility = utilities.packageUtility;
  host.codeSigningUtility = utilities.codeSigningUtility;
  return host;
}

void verify(const BootstrapManifest& manifest,
            const std::filesystem::path& package,
            const InstallerUtilities& utilities) {
  try {
    BootstrapVerification::verify(package, manifest, hostWith(utilities), {});
  } catch (const std::system_error& error) {
    // Only a code of the installer's own category may be read as a BootstrapFailure; the same
    // number in another category means something else. Other errors are mapped to installation,
    // which has no case below and so ends in the default.
    const auto kind = error.code().category() == bootstrapFailureCategory()
                          ? static_cast<BootstrapFailure>(error.code().value())
                          : BootstrapFailure::installation;
    // No case needs a break, because failCheck does not return.
    switch (kind) {
      case BootstrapFailure::size:
        failCheck("size check failed: the package has " +
                  std::to_string(platform::FileManager::attributesOfItem(package).size) +
                  " bytes; the manifest's payloadBytes is " +
                  std::to_string(manifest.payloadBytes));
      case BootstrapFailure::checksum:
        failCheck("digest check failed: the package's SHA-256 digest is " +
                  sha256OfFile(package, {}) + "; the manifest says payloadSHA256 " +
                  asciiLowercased(manifest.payloadSHA256));
      case BootstrapFailure::signature:
        failCheck("signature check failed: " +
                  packageSignatureRefusal(package, utilities.packageUtility));
      default:
        failCheck("signature check failed: " + utilities.packageUtility.string() +
                  " could not be run: " + cli::describeError(error));
    }
  }
}

void checkApp(const BootstrapManifest& manifest,
              const std::filesystem::path& package,
              const std::filesystem::path& expansion,
              const InstallerUtilities& utilities) {
  // Any result but 0 ends the check here, since the steps below all read the expanded tree.
  if (BootstrapSystemInstaller::run(utilities.packageUtility,
                                    {"--expand-full", package.string(), expansion.string()}) != 0) {
    failCheck("app check failed: " + utilities.packageUtility.string() +
              " --expand-full cannot expand the package");
  }
  const auto app = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  if (const auto refusal =
          appSignatureRefusal(app, utilities.codeSigningUtility, manifest.installedAppCDHash)) {
    failCheck("app check failed: " + *refusal);
  }
  if (const auto refusal = appInfoRefusal(app)) {
    failCheck("app check failed: " + *refusal);
  }
  const auto versions = readBundleVersions(app);
  // A missing value stays an empty optional, which never equals the manifest's string, so an app
  // without a version or build fails the comparison below and is reported as "(none)".
  const auto shortVersion = versions ? versions->shortVersion : std::nullopt;
  const auto build = versions ? versions->build : std::nullopt;
  if (shortVersion != manifest.version || build != manifest.build) {
    failCheck("app check failed: the app's CFBundleShortVersionString and CFBundleVersion are " +
              shortVersion.value_or("(none)") + " and " + build.value_or("(none)") +
              "; the manifest says " + manifest.version + " and " + manifest.build);
  }
  // The installer's own verdict, with its own utility, in case the two ever disagree.
  if (!BootstrapSystemInstaller::matches(app, manifest, hostWith(utilities))) {
    failCheck("app check failed: " + utilities.codeSigningUtility.string() +
              " --verify does not accept the app under the installer's requirement");
  }
}

}  // namespace

void checkAssembledPackage(const BootstrapManifest& manifest,
                           const std::filesystem::path& package,
                           const std::filesystem::path& expansion,
                           const InstallerUtilities& utilities) {
  verify(manifest, package, utilities);
  checkApp(manifest, package, expansion, utilities);
}

}  // namespace varnello::release
