#include "release/release_check.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "build_identity.h"
#include "download/bootstrap_download.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/hex_text.h"
#include "pkgutil/error_text.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "release/manifest_file.h"
#include "release/release_error.h"
#include "release/scratch_folder.h"
#include "verify/bootstrap_verification.h"
#include "verify/file_digest.h"

namespace varnello::release {
namespace {

[[noreturn]] void failCheck(const std::string& what) {
  throwReleaseError(ReleaseError::checkFailed, what);
}

// The failure kind of `error`, or nothing for an error that is not one.
std::optional<BootstrapFailure> kindOf(const std::system_error& error) {
  if (error.code().category() == bootstrapFailureCategory()) {
    return static_cast<BootstrapFailure>(error.code().value());
  }
  return std::nullopt;
}

class ProgressLine {
 public:
  ProgressLine(std::ostream* out, std::int64_t expected) : out_(out), expected_(expected) {}
  ~ProgressLine() {
    if (out_ && shown_) {
      *out_ << "\n" << std::flush;
    }
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Called on the transfer thread alone.
  void show(std::int64_t received) {
    if (!out_) {
      return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "\rDownloading: %.1f of %.1f MB (%d%%)",
                  static_cast<double>(received) / 1e6, static_cast<double>(expected_) / 1e6,
                  expected_ > 0 ? static_cast<int>(received * 100 / expected_) : 100);
    *out_ << line << std::flush;
    shown_ = true;
  }

 private:
  std::ostream* out_;
  std::int64_t expected_;
  std::atomic<bool> shown_ = false;
};

void download(const BootstrapManifest& manifest,
              const std::filesystem::path& destination,
              const CheckRequest& request) {
  ProgressLine line(request.progress, manifest.downloadBytes());
  BootstrapDownload transfer(manifest, destination,
                             [&line](std::int64_t received) { line.show(received); },
                             {.additionalCertificateAuthorities = request.certificateAuthorities});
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
      failCheck("download check failed: " + manifest.payloadURL.string() + ": " +
                pkgutil::describeError(error));
    }
  }
}

std::int64_t sizeOf(const std::filesystem::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

void assemble(const BootstrapManifest& manifest,
              const std::filesystem::path& prefix,
              const std::filesystem::path& tail,
              const std::filesystem::path& package) {
  const auto prefixBytes = sizeOf(prefix);
  const auto tailBytes = sizeOf(tail);
  try {
    BootstrapVerification::assemble(prefix, tail, package, manifest, {});
  } catch (const std::system_error& error) {
    if (kindOf(error) != BootstrapFailure::size) {
      throw;
    }
    failCheck("size check failed: the prefix has " + std::to_string(prefixBytes) +
              " bytes and the download " + std::to_string(tailBytes) +
              "; the manifest says embeddedPackageBytes " +
              std::to_string(*manifest.embeddedPackageBytes) + " and payloadBytes " +
              std::to_string(manifest.payloadBytes));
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
        failCheck("size check failed: the package has " + std::to_string(sizeOf(package)) +
                  " bytes; the manifest says payloadBytes " +
                  std::to_string(manifest.payloadBytes));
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
                  " could not be run: " + pkgutil::describeError(error));
    }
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
  verify(manifest, package, request);
}

}  // namespace varnello::release
