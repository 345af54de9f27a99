// The launch hand-off: opening the app through the workspace and confirming which bundle answered.
#include <exception>
#include <string>
#include <utility>

#include "build_identity.h"
#include "control/bootstrap_model.h"
#include "manifest/bootstrap_failure.h"
#include "platform/file_manager.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

using Opened = std::optional<platform::RunningApplication>;

}  // namespace

platform::Task<void> BootstrapModel::openApp(fs::path bundle) {
  co_await platform::cancellationPoint();

  // Every bundle opened here has passed the code-signing requirement, whose first clause pins its
  // identifier: the desktop knows it by that name, not by what its property list says.
  const platform::OpenConfiguration configuration{
      .createsNewApplicationInstance = false,
      .signedIdentifier = std::string(build::kTargetBundleIdentifier)};
  const auto request = [open = dependencies_.workspace.openApplication, bundle,
                        configuration](platform::Continuation<Opened> continuation) {
    // The completion may come on any thread; it only hands the outcome to the waiting run.
    open(bundle, configuration, [continuation](Opened application, std::exception_ptr error) {
      if (error) {
        continuation.fail(std::move(error));
      } else {
        continuation.resume(std::move(application));
      }
    });
  };
  Opened application;
  try {
    application = co_await platform::suspendWithContinuation<Opened>(request);
  } catch (...) {
    fail(classify(std::current_exception(), BootstrapFailure::launch));
  }
  if (!application) {
    fail(BootstrapFailure::launch);
  }
  if (!application->bundleURL) {
    fail(BootstrapFailure::appRunning);
  }

  // Resolving links reads the file system, which the main thread leaves to the background.
  const auto sameBundle = [reported = *application->bundleURL, bundle](std::stop_token) {
    return platform::FileManager::resolvingSymbolicLinks(reported).native() ==
           platform::FileManager::resolvingSymbolicLinks(bundle).native();
  };
  if (!co_await runInBackground(sameBundle)) {
    fail(BootstrapFailure::appRunning);
  }
}

}  // namespace varnello
