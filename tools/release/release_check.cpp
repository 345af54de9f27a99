#include "release/release_check.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "cli/diagnosis.h"
#include "download/bootstrap_download.h"
#include "download/proxy_lookup.h"
#include "manifest/bootstrap_failure.h"
#include "platform/error_domains.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/task.h"
#include "release/installer_checks.h"
#include "release/manifest_file.h"
#include "release/progress_line.h"
#include "release/release_error.h"
#include "release/scratch_folder.h"
#include "release/server_answer.h"
#include "verify/bootstrap_verification.h"

namespace varnello::release {
namespace {

// Marked noreturn so that the switch in verify() needs no break after its calls.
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
  // An error number has meaning only within its category, so the cast waits for this comparison;
  // the same number from the operating system gives nothing.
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
    // Does nothing when the error carries no nested exception; otherwise the catch below descends
    // one level, until the innermost cause is reached.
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
  // The size comparison keeps a text that is nothing but the generic ending from being cut to an
  // empty string.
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

// Whether the transfer failed because no trusted authority issued the server's certificate.
bool certificateUntrusted(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error);
      system && system->code() == platform::URLError::serverCertificateUntrusted) {
    return true;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return certificateUntrusted(cause);
  }
  return false;
}

// The proxy that the installer takes for `url`, found as it finds it.
download::ProxyChoice findProxy(const std::string& url, const CheckRequest& request) {
  try {
    return download::ProxyLookup(url, {.helper = request.proxyHelper})
        .run(download::TransferLimits{}.connect);
  } catch (const std::exception& error) {
    failCheck("download check failed: " + url + ": " + error.what());
  }
}

// The download check's failure in words: the server's status, or the size it serves against the
// size expected, or the transport's own reason.
std::string downloadFailure(const BootstrapManifest& manifest,
                            const CheckRequest& request,
                            const download::ProxyChoice& proxy,
                            const std::exception& error) {
  const auto url = manifest.payloadURL.string();
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  const auto kind = system ? kindOf(*system) : std::nullopt;
  if (kind == BootstrapFailure::download || kind == BootstrapFailure::size) {
    if (const auto answer =
            askServer(url, request.certificateAuthorities, request.builtInCertificateAuthorities,
                      request.userAgent, proxy)) {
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
  const auto through = proxy.url.empty() ? std::string() : " through the proxy " + proxy.url;
  if (certificateUntrusted(error)) {
    return "download check failed: " + url + through +
           ": the server's certificate is not issued by an authority this check trusts (the "
           "system's, and the build's own or --ca-file's); for a local test server give its "
           "authority with --ca-file PEM: " +
           transportReason(error);
  }
  return "download check failed: " + url + through + ": " + transportReason(error);
}

// Downloads as the installer does, through the proxy it would take; returns that proxy.
download::ProxyChoice download(const BootstrapManifest& manifest,
                               const std::filesystem::path& destination,
                               const CheckRequest& request) {
  const auto proxy = findProxy(manifest.payloadURL.string(), request);
  ProgressLine line(request.progress, "Downloading", manifest.downloadBytes());
  BootstrapDownload transfer(
      manifest, destination, [&line](std::int64_t received) { line.show(received); },
      {.additionalCertificateAuthorities = request.certificateAuthorities,
       .builtInCertificateAuthorities = request.builtInCertificateAuthorities,
       .userAgent = request.userAgent,
       .bodyOffset = manifest.embeddedPackageBytes.value_or(0),
       // The proxy found above, so that the report names the one the download took.
       .proxy = proxy});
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
      failCheck(downloadFailure(manifest, request, proxy, error));
    }
  }
  return proxy;
}

std::int64_t sizeOf(const std::filesystem::path& path) {
  return platform::FileManager::attributesOfItem(path).size;
}

}  // namespace

CheckReport checkRelease(const CheckRequest& request) {
  const auto manifest = loadInstallerManifest(request.manifest);
  requireMatchingPrefix(manifest, request.prefix);
  // Private and removed on every exit, as the installer's own staging folder.
  const ScratchFolder staging("varnello-release-check-");
  const auto package = staging / "Varnello Basic.pkg";
  const auto destination = request.prefix ? staging / "Download.bin" : package;
  const auto proxy = download(manifest, destination, request);
  // What the server serves is the check's own concern; the rest is the installer's offline checks.
  // The download left room for the prefix in front of what was served.
  if (const auto served = sizeOf(destination) - manifest.embeddedPackageBytes.value_or(0);
      served != manifest.downloadBytes()) {
    failCheck(sizeFailure(manifest, std::to_string(served)));
  }
  if (request.prefix) {
    // Both sizes are right by now: the prefix was checked against the manifest, the tail above.
    BootstrapVerification::assemble(*request.prefix, destination, package, manifest, {});
  }
  if (request.progress) {
    *request.progress << "Checking the digest, the signature and the app" << std::endl;
  }
  checkAssembledPackage(
      manifest, package, staging / "Expansion",
      {.packageUtility = request.packageUtility, .codeSigningUtility = request.codeSigningUtility});
  if (proxy.url.empty()) {
    return {proxy.source.empty() ? "direct" : "direct (" + proxy.source + ")"};
  }
  return {proxy.url + " (" + proxy.source + ")"};
}

}  // namespace varnello::release
