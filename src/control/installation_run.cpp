// The installation run: start(), the run with its error path, and the clean-up of the staging
// folder.
#include <exception>
#include <utility>

#include "build_identity.h"
#include "control/bootstrap_model.h"
#include "manifest/bootstrap_failure.h"
#include "manifest/target_app.h"
#include "placement/bootstrap_system_installer.h"
#include "platform/file_manager.h"

namespace varnello {

void BootstrapModel::start() {
  if (!manifest_ || phase_.isBusy()) {
    return;
  }
  if (!systemIsSupported()) {
    setPhase(InstallerPhase::failed(errorDescription(BootstrapFailure::unsupportedSystem)));
    return;
  }
  setReceived(0);
  setPhase(InstallerPhase::checking());
  operation_ = platform::launch(dependencies_.queue, run(weak_from_this(), *manifest_));
}

bool BootstrapModel::systemIsSupported() const noexcept {
  try {
    return dependencies_.host.systemVersion().major >= kMinimumSystemMajorVersion;
  } catch (...) {
    // A version that cannot be read is no verdict on the system: start() never throws, and a
    // real problem shows where the run meets it.
    return true;
  }
}

void BootstrapModel::cleanStaging() {
  if (stagingDirectory_) {
    platform::FileManager::removeItem(*stagingDirectory_);
  }
  stagingDirectory_.reset();
  // Released only once the folder is gone: until then no other run may take it.
  stagingLock_.reset();
  verifiedPackage_.reset();
}

platform::Task<void> BootstrapModel::run(std::weak_ptr<BootstrapModel> weak,
                                         BootstrapManifest manifest) {
  const auto model = weak.lock();
  if (!model) {
    co_return;
  }
  std::exception_ptr error;
  try {
    auto steps = model->runSteps(std::move(manifest));
    co_await std::move(steps);
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // A failure while installing keeps the verified package for the next run.
  if (model->phase_ != InstallerPhase::installing()) {
    model->cleanStaging();
  }
  // Whatever the error says, a cancelled run shows nothing: the window is going away.
  if ((co_await platform::currentTask()).isCancelled()) {
    co_return;
  }
  model->setPhase(
      InstallerPhase::failed(errorDescription(classify(error, BootstrapFailure::installation))));
}

platform::Task<void> BootstrapModel::runSteps(BootstrapManifest manifest) {
  const auto& stages = dependencies_;
  // What killed installers left: before this run makes a staging folder of its own, and also for
  // a run that reuses the installed copy and so never reaches an installation's own clean-up.
  const auto leftovers = [removeLeftovers = stages.removeLeftovers, manifest,
                          host = stages.host](std::stop_token stop) {
    removeLeftovers(manifest, host, std::move(stop));
  };
  co_await runInBackground(leftovers);

  const auto lookup = [reusableApp = stages.reusableApp, manifest,
                       host = stages.host](std::stop_token stop) {
    return reusableApp(manifest, host, std::move(stop));
  };
  if (auto reusable = co_await runInBackground(lookup)) {
    auto handOver = handOff(std::move(*reusable));
    co_await std::move(handOver);
    co_return;
  }

  // Reading the process table and property lists is file work, so it leaves the main thread too.
  const auto running = [runningApplications =
                            stages.workspace.runningApplications](std::stop_token) {
    return runningApplications(build::kTargetBundleIdentifier);
  };
  if (!(co_await runInBackground(running)).empty()) {
    fail(BootstrapFailure::appRunning);
  }
  co_await platform::cancellationPoint();

  // Right after start-up the transfer library may still be loading.
  if (!stages.transfer) {
    fail(BootstrapFailure::configuration);
  }
  auto loading = stages.transfer();
  const download::TransferStack* transfer = co_await std::move(loading);
  // Only now can the payload URL be held against the library's own reading. A URL that it reads
  // otherwise is a manifest the installer refuses, as if it had failed to load: no Retry.
  if (!transfer->readsURLAsParsed(manifest.payloadURL)) {
    manifest_.reset();
    fail(BootstrapFailure::configuration);
  }

  std::filesystem::path package;
  if (verifiedPackage_) {
    package = *verifiedPackage_;
  } else {
    setPhase(InstallerPhase::downloading());
    auto download = stages.download(*this, manifest, *transfer);
    package = co_await std::move(download);
  }

  setPhase(InstallerPhase::verifying());
  const auto verification = [verify = stages.verify, package, manifest, host = stages.host,
                             transfer](std::stop_token stop) {
    verify(package, manifest, host, *transfer, std::move(stop));
  };
  co_await runInBackground(verification);
  co_await platform::cancellationPoint();

  verifiedPackage_ = package;
  setPhase(InstallerPhase::installing());
  // The installation asks the same workspace again, under the folder lock, right before the app
  // is moved into place.
  const auto installation = [install = stages.install, package, manifest, host = stages.host,
                             runningApplications =
                                 stages.workspace.runningApplications](std::stop_token stop) {
    return install(package, manifest,
                   BootstrapSystemInstaller::applicationsDirectory(manifest, host), host,
                   runningApplications, std::move(stop));
  };
  auto app = co_await runInBackground(installation);
  auto handOver = handOff(std::move(app));
  co_await std::move(handOver);
}

platform::Task<void> BootstrapModel::handOff(std::filesystem::path app) {
  auto opening = openApp(std::move(app));
  co_await std::move(opening);
  cleanStaging();
  dependencies_.terminate();
}

}  // namespace varnello
