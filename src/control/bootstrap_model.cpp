/*
 * Loads the manifest once at creation, which ends in a stored manifest or in the failed phase, and
 * routes changes of the phase and the byte count through setters that notify observers.
 */
#include "control/bootstrap_model.h"

#include <cmath>

#include "manifest/bootstrap_failure.h"
#include "manifest/manifest_coding.h"
#include "platform/file_manager.h"

namespace varnello {

std::shared_ptr<BootstrapModel> BootstrapModel::create(Dependencies dependencies) {
  std::shared_ptr<BootstrapModel> model(new BootstrapModel(std::move(dependencies)));
  model->loadManifest();
  return model;
}

BootstrapModel::BootstrapModel(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

void BootstrapModel::loadManifest() {
  try {
    const auto resource = dependencies_.bundle.urlForResource("Payload", "json");
    if (!resource) {
      fail(BootstrapFailure::configuration);
    }
    auto manifest = decodeManifest(platform::FileManager::contentsOfFile(*resource));
    manifest.validate();
    if (!manifest.installedAppCDHash) {
      fail(BootstrapFailure::configuration);
    }
    // Stored only after the checks have passed: a refused manifest leaves manifest_ empty, and
    // start() then returns without a run.
    manifest_ = std::move(manifest);
  } catch (...) {
    // Whatever went wrong, the user can only get a new copy of the installer.
    setPhase(InstallerPhase::failed(errorDescription(BootstrapFailure::configuration)));
  }
}

void BootstrapModel::setPhase(InstallerPhase phase) {
  // Sent before the store, so an observer that reads phase() during the call still gets the old
  // value.
  willChange_.send();
  phase_ = std::move(phase);
}

void BootstrapModel::setReceived(std::int64_t received) {
  willChange_.send();
  received_ = received;
}

double BootstrapModel::progress() const noexcept {
  const double expected = manifest_ ? static_cast<double>(manifest_->downloadBytes()) : 1.0;
  const double fraction = static_cast<double>(received_) / expected;
  // With zero bytes expected and none received, 0/0 is NaN, which std::min would pass through; it
  // counts as done.
  if (std::isnan(fraction)) {
    return 1.0;
  }
  return std::min(fraction, 1.0);
}

std::int64_t BootstrapModel::megabytes(std::int64_t bytes) noexcept {
  // 1,499,999 bytes give 1 and 1,500,000 give 2.
  return std::llround(static_cast<double>(bytes) / 1'000'000.0);
}

}  // namespace varnello
