// The state of the installer window: the manifest it works from, where the installation run
// stands, how many bytes have arrived, and what the run keeps between attempts.
//
// Main thread only: the model is created there, every field is read and written there, and every
// operation starts there. Blocking work leaves the main thread through runInBackground().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "control/installer_phase.h"
#include "control/run_stages.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/background.h"
#include "platform/bundle.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"
#include "platform/observable.h"
#include "platform/task.h"
#include "platform/unique_fd.h"
#include "platform/workspace.h"

namespace varnello {

class BootstrapModel : public std::enable_shared_from_this<BootstrapModel> {
 public:
  struct Dependencies {
    // Where the model's work and the run's steps run: the main thread.
    std::shared_ptr<platform::MainQueue> queue;
    // The installer's own bundle, which carries the manifest and the package prefix.
    platform::Bundle bundle = platform::Bundle::main();
    // Home and temporary folders, UUIDs, the system version and the system tools.
    platform::HostEnvironment host = platform::HostEnvironment::system();
    // A PEM file of certificate authorities trusted for the download besides the system's own
    // store. Only tests that serve the package from a local server set it.
    std::optional<std::filesystem::path> additionalCertificateAuthorities;
    // PEM text of the authorities compiled into the installer, trusted the same way; static
    // storage, empty for none.
    std::string_view builtInCertificateAuthorities;
    // The transfer library, which downloads the package and hashes it, once it can be used: the
    // installer loads it after its window's first frame. The run waits for it before it downloads
    // or verifies; without one, that fails with the configuration message, and so does a library
    // that reads the payload URL otherwise, which also leaves the model without its manifest.
    download::TransferStackSource transfer;
    // Ends the installer after a successful hand-off. The window connects it to the
    // application's quit; tests plug in a recorder. Main thread.
    std::function<void()> terminate = [] {};
    // The stages of the run, each the real one unless a test replaces it.
    LeftoverRemoval removeLeftovers = systemLeftoverRemoval();
    ReuseLookup reusableApp = systemReuseLookup();
    DownloadStep download = systemDownloadStep();
    Verification verify = systemVerification();
    Installation install = systemInstallation();
    // Opening the app (the hand-off) and finding running instances of it.
    platform::Workspace workspace = platform::Workspace::system();
  };

  // Creates the model and loads the bundle's manifest. Never fails: a missing, unreadable,
  // malformed or refused manifest, or one without the installed app's hash, leaves the model
  // without a manifest in the failed phase with the configuration message, for good.
  static std::shared_ptr<BootstrapModel> create(Dependencies dependencies);

  BootstrapModel(const BootstrapModel&) = delete;
  BootstrapModel& operator=(const BootstrapModel&) = delete;

  // Observers are told before every store to phase or received, also of an equal value.
  platform::WillChangePublisher& objectWillChange() noexcept { return willChange_; }

  const InstallerPhase& phase() const noexcept { return phase_; }
  void setPhase(InstallerPhase phase);
  // Package bytes fetched so far in the current run.
  std::int64_t received() const noexcept { return received_; }
  void setReceived(std::int64_t received);

  // The validated manifest; absent when loading failed, never replaced once set. A run that finds
  // the transfer library reading the payload URL otherwise than the manifest's parser forgets it.
  const std::optional<BootstrapManifest>& manifest() const noexcept { return manifest_; }
  // The run's private temporary folder that holds the package.
  const std::optional<std::filesystem::path>& stagingDirectory() const noexcept {
    return stagingDirectory_;
  }
  // Recorded by the download step as soon as it has created the folder, so that every later
  // failure or cancellation can remove it, with the folder's lock, which the model holds until
  // cleanStaging() so that no other run takes the folder for a killed installer's.
  void setStagingDirectory(std::filesystem::path folder, platform::UniqueFd lock = {}) {
    stagingDirectory_ = std::move(folder);
    stagingLock_ = std::move(lock);
  }
  // The package that passed verification; kept after a failed installation for the next run.
  const std::optional<std::filesystem::path>& verifiedPackage() const noexcept {
    return verifiedPackage_;
  }
  // The current run, or the last one.
  const std::optional<platform::TaskHandle>& operation() const noexcept { return operation_; }

  // The fraction of the download done: received over the bytes the download fetches, at most 1.
  double progress() const noexcept;

  // Whole decimal megabytes (1,000,000 bytes) in `bytes`, halves rounded away from zero.
  static std::int64_t megabytes(std::int64_t bytes) noexcept;

  // `co_await model.runInBackground(body)`: body(std::stop_token) runs on a background thread at
  // utility priority; the caller continues on the main thread with its value or its exception.
  // Cancelling the calling task requests stop on the body's token. A body that owns resources
  // is passed as a named object (see platform::runInBackground).
  template <class Body>
  auto runInBackground(Body&& body) const {
    return platform::runInBackground(std::forward<Body>(body));
  }

  // Downloads the package over `transfer` into a new private staging folder and returns the
  // complete package file. Main thread; suspends. See the download step for what it leaves behind.
  platform::Task<std::filesystem::path> downloadPackage(BootstrapManifest manifest,
                                                        const download::TransferStack& transfer);

  // Begins an installation run unless the model has no manifest or a run is busy. Checks the
  // system version first (an old system fails at once, without a run; a version that cannot be
  // read counts as supported), then resets received, sets checking and launches the run on the
  // main queue as `operation`. Never throws. Main thread; returns at once.
  //
  // The run first removes what killed installers left behind (staging folders no process holds,
  // and expansion folders when the Applications folder's lock is free), then opens a reusable
  // installed copy, or downloads (unless a verified package was kept), verifies, installs and
  // opens the app; then it cleans the staging folder and calls terminate.
  // Whatever a stage throws ends in the failed phase with the message of its failure kind
  // (fallback: installation); the staging folder and the verified package are removed then,
  // except after a failure while installing, so that the next run installs the same package
  // without downloading it. A cancelled run removes them the same way, keeps its busy phase and
  // shows no message. Every step runs on the main queue; blocking stages run in the background.
  void start();

  // Removes the staging folder with everything in it (errors ignored), releases its lock and
  // forgets it and the verified package. Main thread; synchronous.
  void cleanStaging();

  // Opens the app bundle at `bundle` through the workspace without starting a second instance and
  // confirms that the workspace reports that very bundle (both locations compared as paths with
  // symbolic links resolved). Throws platform::CancellationError when the calling task is already
  // cancelled (nothing opened); the classified error (normally BootstrapFailure::launch) when the
  // workspace reports one, and launch when it reports neither an application nor an error;
  // BootstrapFailure::appRunning when the application reported has no bundle location or another
  // one. Main thread; suspends while the workspace works.
  platform::Task<void> openApp(std::filesystem::path bundle);

  const Dependencies& dependencies() const noexcept { return dependencies_; }

 private:
  explicit BootstrapModel(Dependencies dependencies);
  void loadManifest();
  // Whether the host's major system version is at least the minimum; true when it cannot be read.
  bool systemIsSupported() const noexcept;
  // The run: holds the model strongly from its first step on, unless it is gone by then.
  static platform::Task<void> run(std::weak_ptr<BootstrapModel> weak, BootstrapManifest manifest);
  // The run's steps from the reuse lookup to terminate; the run handles what they throw.
  platform::Task<void> runSteps(BootstrapManifest manifest);
  // Opens `app`, cleans the staging folder and ends the installer.
  platform::Task<void> handOff(std::filesystem::path app);

  Dependencies dependencies_;
  platform::WillChangePublisher willChange_;

  InstallerPhase phase_ = InstallerPhase::ready();
  std::int64_t received_ = 0;
  std::optional<BootstrapManifest> manifest_;
  std::optional<std::filesystem::path> stagingDirectory_;
  platform::UniqueFd stagingLock_;
  std::optional<std::filesystem::path> verifiedPackage_;
  std::optional<platform::TaskHandle> operation_;
};

}  // namespace varnello
