// The installer model's download step: a private staging folder, the download into it with the
// byte count fed to the model, and the package joined from the embedded prefix and the tail,
// which the download has already put at its place in the file.
#include <exception>
#include <memory>
#include <string>

#include "build_identity.h"
#include "control/bootstrap_model.h"
#include "control/staging_folder.h"
#include "download/transfer_stack.h"
#include "download/user_agent.h"
#include "manifest/bootstrap_failure.h"
#include "platform/file_manager.h"
#include "verify/bootstrap_verification.h"

namespace varnello {
namespace {

constexpr const char* kTailName = "Download.bin";

// Reports arrive on the download's writer thread; each becomes one piece of main-thread work.
// Both the model and its queue are held weakly, so a report never keeps either alive, and one
// that arrives after the model has gone is dropped.
BootstrapDownload::Progress progressReporter(const std::weak_ptr<BootstrapModel>& model,
                                             const std::weak_ptr<platform::MainQueue>& queue) {
  return [model, queue](std::int64_t total) {
    if (const auto main = queue.lock()) {
      main->post([model, total] {
        const auto alive = model.lock();
        // Once the phase has moved on, a late report must not rewrite the count.
        if (alive && alive->phase() == InstallerPhase::downloading()) {
          alive->setReceived(total);
        }
      });
    }
  };
}

}  // namespace

platform::Task<std::filesystem::path> BootstrapModel::downloadPackage(
    BootstrapManifest manifest,
    const download::TransferStack& transfer) {
  const auto& host = dependencies_.host;
  auto folder = createStagingFolder(host.temporaryDirectory(), host.makeUUID());
  const auto staging = folder.path;
  setStagingDirectory(staging, std::move(folder.lock));

  // The package is named for the product, as the user would name the file.
  const auto package = staging / (std::string(build::kDisplayName) + ".pkg");
  const bool hasPrefix = manifest.embeddedPackageBytes.has_value();
  std::filesystem::path tail;
  std::exception_ptr failure;
  try {
    // One small read of the installer's own property list, like the manifest's at start-up.
    BootstrapDownload::Options options{
        .additionalCertificateAuthorities = dependencies_.additionalCertificateAuthorities,
        .builtInCertificateAuthorities = dependencies_.builtInCertificateAuthorities,
        .userAgent = download::userAgentFor(dependencies_.bundle),
        // The tail goes where the package has it, behind room for the prefix, so that joining
        // the two writes the prefix alone.
        .bodyOffset = manifest.embeddedPackageBytes.value_or(0),
        .proxyLookup = {.helper = host.proxyHelper}};
    auto fetching =
        transfer.fetch(manifest, hasPrefix ? staging / kTailName : package,
                       progressReporter(weak_from_this(), dependencies_.queue), std::move(options));
    tail = co_await std::move(fetching);
  } catch (...) {
    failure = std::current_exception();
  }
  // Either way the download, and its thread, have ended here.
  if (failure) {
    // A window that closed during the transfer removed the folder while the transfer could still
    // create its file inside; now that nothing writes there any more, make sure it is gone.
    if (stagingDirectory_ != staging) {
      platform::FileManager::removeItem(staging);
    }
    std::rethrow_exception(failure);
  }
  co_await platform::cancellationPoint();
  setPhase(InstallerPhase::verifying());
  if (!hasPrefix) {
    co_return package;
  }

  const auto prefix = dependencies_.bundle.urlForResource("PackageBase", "bin");
  if (!prefix) {
    fail(BootstrapFailure::configuration);
  }
  // Named: a body that owns resources must not be a temporary inside co_await.
  const auto assembly = [prefix = *prefix, tail, package, manifest](std::stop_token stop) {
    BootstrapVerification::assemble(prefix, tail, package, manifest, std::move(stop));
  };
  co_await runInBackground(assembly);
  co_return package;
}

}  // namespace varnello
