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

#include "control/installer_phase.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/background.h"
#include "platform/bundle.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"
#include "platform/observable.h"
#include "platform/task.h"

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
    // Ends the installer after a successful hand-off. The window connects it to the
    // application's quit; tests plug in a recorder. Main thread.
    std::function<void()> terminate = [] {};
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

  // The validated manifest; absent when loading failed, never replaced once set.
  const std::optional<BootstrapManifest>& manifest() const noexcept { return manifest_; }
  // The run's private temporary folder that holds the package.
  const std::optional<std::filesystem::path>& stagingDirectory() const noexcept {
    return stagingDirectory_;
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

  // Downloads the package into a new private staging folder and returns the complete package
  // file. Main thread; suspends. See the download step for what it leaves behind.
  platform::Task<std::filesystem::path> downloadPackage(BootstrapManifest manifest);

  // Begins an installation run unless the model has no manifest or a run is busy. Checks the
  // system version first (an old system fails at once, without a run), then resets received,
  // sets checking and launches the run on the main queue as `operation`. Main thread; returns
  // at once.
  void start();

  // Removes the staging folder with everything in it (errors ignored) and forgets it and the
  // verified package. Main thread; synchronous.
  void cleanStaging();

  // Opens the app bundle at `bundle` without starting a second instance and confirms that the
  // system reports that very bundle. Throws platform::CancellationError when the calling task is
  // already cancelled (nothing opened), BootstrapFailure::launch when it cannot be opened, and
  // BootstrapFailure::appRunning when another copy answered. Main thread; suspends.
  platform::Task<void> openApp(std::filesystem::path bundle);

  const Dependencies& dependencies() const noexcept { return dependencies_; }

 private:
  explicit BootstrapModel(Dependencies dependencies);
  void loadManifest();

  Dependencies dependencies_;
  platform::WillChangePublisher willChange_;

  InstallerPhase phase_ = InstallerPhase::ready();
  std::int64_t received_ = 0;
  std::optional<BootstrapManifest> manifest_;
  std::optional<std::filesystem::path> stagingDirectory_;
  std::optional<std::filesystem::path> verifiedPackage_;
  std::optional<platform::TaskHandle> operation_;
};

}  // namespace varnello
