#include "control/run_stages.h"

#include "control/bootstrap_model.h"
#include "control/staging_folder.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/stale_expansions.h"
#include "verify/bootstrap_verification.h"

namespace varnello {

LeftoverRemoval systemLeftoverRemoval() {
  return [](const BootstrapManifest& manifest, const platform::HostEnvironment& host,
            std::stop_token) {
    // Each place on its own: a home that cannot be found leaves the temporary folder's clean-up.
    try {
      removeStaleStagingFolders(host.temporaryDirectory());
    } catch (...) {
    }
    try {
      removeStaleExpansionFoldersIfUnlocked(
          BootstrapSystemInstaller::applicationsDirectory(manifest, host), host.accounts);
    } catch (...) {
    }
  };
}

ReuseLookup systemReuseLookup() {
  return [](const BootstrapManifest& manifest, const platform::HostEnvironment& host,
            std::stop_token stop) {
    return BootstrapSystemInstaller::reusableApp(
        manifest, host, std::filesystem::path(kSystemApplicationsDirectory), std::move(stop));
  };
}

DownloadStep systemDownloadStep() {
  return [](BootstrapModel& model, BootstrapManifest manifest,
            const download::TransferStack& transfer) {
    // Returns the task without awaiting it; the run awaits it and keeps the model alive meanwhile.
    return model.downloadPackage(std::move(manifest), transfer);
  };
}

Verification systemVerification() {
  return [](const std::filesystem::path& package, const BootstrapManifest& manifest,
            const platform::HostEnvironment& host, const download::TransferStack& transfer,
            std::stop_token stop) {
    // The hash function comes from the transfer library, so verification needs that library even
    // when a kept package skips the download.
    BootstrapVerification::verify(package, manifest, host, std::move(stop), {},
                                  transfer.sha256OfFile);
  };
}

Installation systemInstallation() {
  return BootstrapSystemInstaller::install;
}

}  // namespace varnello
