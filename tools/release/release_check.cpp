#include "release/release_check.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "download/bootstrap_download.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/hex_text.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "release/app_signature.h"
#include "release/manifest_file.h"
#include "release/progress_line.h"
#include "release/release_error.h"
#include "release/scratch_folder.h"
#include "release/server_answer.h"
#include "verify/bootstrap_verification.h"
#include "verify/file_digest.h"

namespace varnello::release {
namespace {

[[noreturn]] void failCheck(const std::string& what) {
  throwReleaseError(ReleaseError::checkFailed, what);
}

// The size check's failure: what the manifest expects at its URL against what is served there.
std::string sizeFailure(const BootstrapManifest& manifest, const std::string& served) {
  std::string expected = std::to_string(manifest.downloadBytes()) + " bytes";
  if (manifest.embeddedPackageBytes) {
    expected += " (payloadBytes " + std::to_string(manifest.payloadBytes) +
                " less embeddedPackageBytes " + std::to_string(*manifest.embeddedPackageBytes) +
                ")";
  }
  return "size check failed: " + manifest.payloadURL.string() + " serves " + served +
         " bytes; the manifest expects " + expected;
}

// The failure kind of `error`, or nothing for an error that is not one.
std::optional<BootstrapFailure> kindOf(const std::system_error& error) {
  if (error.code().category() == bootstrapFailureCategory()) {
    return static_cast<BootstrapFailure>(error.code().value());
  }
  return std::nullopt;
}

// The innermost reason for a failed transfer: the transport's own, without the URL-loading
// code's generic sentence after it and without the library's short name when its message ends
// with it again ("Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server").
std::string transportReason(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return transportReason(cause);
  }
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system || system->code().category() == bootstrapFailureCategory()) {
    return cli::describeError(error);
  }
  std::string text = system->what();
  const auto generic = ": " + system->code().message();
  if (text.ends_with(generic) && text.size() > generic.size()) {
    text.resize(text.size() - generic.size());
  }
  if (const auto colon = text.find(": "); colon != std::string::npos &&
                                          text.size() > 2 * colon + 2 &&
                                          text.ends_with(": " + text.substr(0, colon))) {
    text.erase(0, colon + 2);
  }
  return text;
}

// The download check's failure in words: the server's status, or the size it serves against the
// size expected, or the transport's own reason.
std::string downloadFailure(const BootstrapManifest& manifest,
                            const CheckRequest& request,
                            const std::exception& error) {
  const auto url = manifest.payloadURL.string();
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  const auto kind = system ? kindOf(*system) : std::nullopt;
  if (kind == BootstrapFailure::download || kind == BootstrapFailure::size) {
    if (const auto answer = askServer(url, request.certificateAuthorities,
                                      request.builtInCertificateAuthorities, request.userAgent)) {
      if (answer->status != 200) {
        return "download check failed: " + url + ": the server answers status " +
               std::to_string(answer->status) + ", not 200";
      }
      if (kind == BootstrapFailure::size) {
        return sizeFailure(manifest, answer->bytes
                                         ? std::to_string(*answer->bytes)
                                         : "more than " + std::to_string(manifest.downloadBytes()));
      }
    }
    if (kind == BootstrapFailure::size) {
      return sizeFailure(manifest, "more than " + std::to_string(manifest.downloadBytes()));
    }
  }
  return "download check failed: " + url + ": " + transportReason(error);
}

void download(const BootstrapManifest& manifest,
              const std::filesystem::path& destination,
              const CheckRequest& request) {
  ProgressLine line(request.progress, "Downloading", manifest.downloadBytes());
  BootstrapDownload transfer(
      manifest, destination, [&line](std::int64_t received) { line.show(received); },
      {.additionalCertificateAuthorities = request.certificateAuthorities,
       .builtInCertificateAuthorities = request.builtInCertificateAuthorities,
       .userAgent = request.userAgent,
       .bodyOffset = manifest.embeddedPackageBytes.value_or(0)});
  const auto queue = std::make_shared<platform::ManualQueue>();
  std::exception_ptr failure;
  bool done = false;
  auto body = [](BootstrapDownload& d, std::exception_ptr& error,
                 bool& finished) -> platform::Task<void> {
    try {
      co_await d.fetch();
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  platform::launch(queue, body(transfer, failure, done));
  while (!queue->runUntil([&] { return done; }, std::chrono::minutes(1))) {
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      failCheck(downloadFailure(manifest, request, error));
    }
  }
}

std::int64_t sizeOf(const std::filesystem::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

// `download` holds the tail behind room for the prefix, as the installer's download leaves it.
void assemble(const BootstrapManifest& manifest,
              const std::filesystem::path& prefix,
              const std::filesystem::path& download,
              const std::filesystem::path& package) {
  const auto tailBytes = sizeOf(download) - manifest.embeddedPackageBytes.value_or(0);
  try {
    BootstrapVerification::assemble(prefix, download, package, manifest, {});
  } catch (const std::system_error& error) {
    if (kindOf(error) != BootstrapFailure::size) {
      throw;
    }
    failCheck(sizeFailure(manifest, std::to_string(tailBytes)));
  }
}

void verify(const BootstrapManifest& manifest,
            const std::filesystem::path& package,
            const CheckRequest& request) {
  auto host = platform::HostEnvironment::system();
  host.packageUtility = request.packageUtility;
  try {
    BootstrapVerification::verify(package, manifest, host, {});
  } catch (const std::system_error& error) {
    switch (kindOf(error).value_or(BootstrapFailure::installation)) {
      case BootstrapFailure::size:
        failCheck(sizeFailure(manifest, std::to_string(sizeOf(package))));
      case BootstrapFailure::checksum:
        failCheck("digest check failed: the package's SHA-256 digest is " +
                  sha256OfFile(package, {}) + "; the manifest says payloadSHA256 " +
                  asciiLowercased(manifest.payloadSHA256));
      case BootstrapFailure::signature:
        failCheck("signature check failed: " + request.packageUtility.string() +
                  " --check-signature does not report a valid installer signature of team " +
                  std::string(build::kTeamIdentifier));
      default:
        failCheck("signature check failed: " + request.packageUtility.string() +
                  " could not be run: " + cli::describeError(error));
    }
  }
}

// The app inside the package, expanded with the installer's package utility and judged as the
// installer judges it before moving it into place.
void checkApp(const BootstrapManifest& manifest,
              const std::filesystem::path& package,
              const std::filesystem::path& expansion,
              const CheckRequest& request) {
  auto host = platform::HostEnvironment::system();
  host.packageUtility = request.packageUtility;
  host.codeSigningUtility = request.codeSigningUtility;
  if (BootstrapSystemInstaller::run(host.packageUtility,
                                    {"--expand-full", package.string(), expansion.string()}) != 0) {
    failCheck("app check failed: " + request.packageUtility.string() +
              " --expand-full cannot expand the package");
  }
  const auto app = expansion / "Payload" / "Applications" / kTargetBundleFileName;
  if (const auto refusal =
          appSignatureRefusal(app, request.codeSigningUtility, manifest.installedAppCDHash)) {
    failCheck("app check failed: " + *refusal);
  }
  const auto versions = readBundleVersions(app);
  const auto shortVersion = versions ? versions->shortVersion : std::nullopt;
  const auto build = versions ? versions->build : std::nullopt;
  if (shortVersion != manifest.version || build != manifest.build) {
    failCheck("app check failed: the app's CFBundleShortVersionString and CFBundleVersion are " +
              shortVersion.value_or("(none)") + " and " + build.value_or("(none)") +
              "; the manifest says " + manifest.version + " and " + manifest.build);
  }
  // The installer's own verdict, with its own utility, in case the two ever disagree.
  if (!BootstrapSystemInstaller::matches(app, manifest, host)) {
    failCheck("app check failed: " + request.codeSigningUtility.string() +
              " --verify does not accept the app under the installer's requirement");
  }
}

}  // namespace

void checkRelease(const CheckRequest& request) {
  const auto manifest = loadInstallerManifest(request.manifest);
  requireMatchingPrefix(manifest, request.prefix);
  // Private and removed on every exit, as the installer's own staging folder.
  const ScratchFolder staging("varnello-release-check-");
  const auto package = staging / "Varnello Basic.pkg";
  const auto destination = request.prefix ? staging / "Download.bin" : package;
  download(manifest, destination, request);
  if (request.prefix) {
    assemble(manifest, *request.prefix, destination, package);
  }
  if (request.progress) {
    *request.progress << "Checking the digest, the signature and the app" << std::endl;
  }
  verify(manifest, package, request);
  checkApp(manifest, package, staging / "Expansion", request);
}

}  // namespace varnello::release
