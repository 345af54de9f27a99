// The workspace: opening applications and finding the running ones. Both services are
// replaceable members, so a test can put a fake in place of either one alone.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_registration.h"
#include "platform/running_applications.h"

namespace varnello::platform {

struct OpenConfiguration {
  // Whether a second instance is started while one with the bundle's identifier already runs.
  bool createsNewApplicationInstance = true;
  // The identifier that the bundle's code signature names, which the caller has checked. The app
  // is registered with the desktop under it, and only when its Info.plist names the same; empty,
  // it is not registered at all.
  std::string signedIdentifier;
};

// The outcome of an open request: the application that was launched or brought forward, or the
// error that prevented it. The real workspace reports exactly one of them; a caller copes with a
// report of neither.
using OpenCompletion =
    std::function<void(std::optional<RunningApplication> application, std::exception_ptr error)>;

// Where an open request registers the app with the desktop; called on the request's thread. A
// throw only skips the registration.
using DesktopDataHome = std::function<DataHome()>;

struct Workspace {
  // This user's running applications with a bundle identifier. Never throws; blocks; any thread.
  std::function<std::vector<RunningApplication>(std::string_view bundleIdentifier)>
      runningApplications;
  // Opens the app bundle at a location. Returns at once; the completion is called exactly once,
  // on another thread.
  std::function<void(const std::filesystem::path& bundle,
                     const OpenConfiguration& configuration,
                     OpenCompletion completion)>
      openApplication;

  // The real services; opened apps are registered with the desktop in `dataHome`.
  static Workspace system(DesktopDataHome dataHome = userDataHome);
};

// The real open request, on a thread of its own. It reads the bundle's Contents/Info.plist
// (CFBundleIdentifier, CFBundleExecutable, CFBundleName, CFBundleIconFile) and, given the
// configuration's `signedIdentifier`, registers the bundle with the desktop in `dataHome` under it
// (registerWithDesktop); a registration that fails does not fail the open. Without
// `createsNewApplicationInstance`, an instance of that identifier that already runs for this user
// is reported (the one started from `bundle` when there is one) and nothing is started. Otherwise
// Contents/MacOS/<CFBundleExecutable> is started with startDetachedProcess(), once the dynamic
// loader has found nothing missing for it (checkLoaderWouldStart), and reported with `bundle`,
// made absolute. Errors: the POSIX error ENOEXEC when the bundle has no readable property list or
// no executable name that is a plain file name, ELIBACC when the loader would refuse to start the
// executable (nothing is started then), and the start's error when the executable cannot be
// started. Main thread safe: returns at once.
void openApplicationAtURL(const std::filesystem::path& bundle,
                          const OpenConfiguration& configuration,
                          OpenCompletion completion,
                          DesktopDataHome dataHome = userDataHome);

}  // namespace varnello::platform
