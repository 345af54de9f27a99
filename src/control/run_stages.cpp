#include "control/run_stages.h"

#include "control/bootstrap_model.h"
#include "placement/bootstrap_system_installer.h"
#include "verify/bootstrap_verification.h"

namespace varnello {

ReuseLookup systemReuseLookup() {
  return [](const BootstrapManifest& manifest, const platform::HostEnvironment& host) {
    return BootstrapSystemInstaller::reusableApp(manifest, host);
  };
}

DownloadStep systemDownloadStep() {
  return [](BootstrapModel& model, BootstrapManifest manifest) {
    return model.downloadPackage(std::move(manifest));
  };
}

Verification systemVerification() {
  return BootstrapVerification::verify;
}

Installation systemInstallation() {
  return BootstrapSystemInstaller::install;
}

}  // namespace varnello
