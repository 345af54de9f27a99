// The stages of an installation run, as the model's dependencies hold them: each one defaults to
// the real stage, and a test replaces any of them alone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "download/transfer_stack.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/host_environment.h"
#include "platform/running_applications.h"
#include "platform/task.h"

namespace varnello {

class BootstrapModel;

// Removes what killed installers left behind: staging folders that no process holds, and, when
// the Applications folder's lock can be had without waiting, expansion folders there. Never
// throws; blocks; runs in the background.
using LeftoverRemoval = std::function<void(const BootstrapManifest& manifest,
                                           const platform::HostEnvironment& host,
                                           std::stop_token stop)>;

// An installed copy of the app that may be opened instead of installing, or nothing. Never
// throws; blocks; runs in the background and answers nothing soon after `stop` is requested.
using ReuseLookup =
    std::function<std::optional<std::filesystem::path>(const BootstrapManifest& manifest,
                                                       const platform::HostEnvironment& host,
                                                       std::stop_token stop)>;

// The complete package in a new staging folder, which the step records in the model as soon as
// it exists, fetched over `transfer`. Main thread; suspends.
using DownloadStep =
    std::function<platform::Task<std::filesystem::path>(BootstrapModel& model,
                                                        BootstrapManifest manifest,
                                                        const download::TransferStack& transfer)>;

// Proves that the package is the release's package, hashing it with `transfer`; throws otherwise.
// Blocks; runs in the background and stops early only where it checks `stop`.
using Verification = std::function<void(const std::filesystem::path& package,
                                        const BootstrapManifest& manifest,
                                        const platform::HostEnvironment& host,
                                        const download::TransferStack& transfer,
                                        std::stop_token stop)>;

// Puts the app from the verified package into the Applications folder and returns the bundle in
// place, failing with appRunning when `runningApplications` (the run's workspace) finds an
// instance right before the app is moved into place. Blocks; runs in the background and stops
// early only where it checks `stop`.
using Installation = std::function<std::filesystem::path(
    const std::filesystem::path& package,
    const BootstrapManifest& manifest,
    const std::filesystem::path& applications,
    const platform::HostEnvironment& host,
    const std::function<std::vector<platform::RunningApplication>(std::string_view)>&
        runningApplications,
    std::stop_token stop)>;

// The real stages: the removal of leftovers, the reuse and trust checks, the model's download
// step, the package verification and the installation.
LeftoverRemoval systemLeftoverRemoval();
ReuseLookup systemReuseLookup();
DownloadStep systemDownloadStep();
Verification systemVerification();
Installation systemInstallation();

}  // namespace varnello
