#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "platform/desktop_registration.h"
#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/info_dictionary.h"
#include "platform/loader_check.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
constexpr std::string_view kExecutableKey = "CFBundleExecutable";

// As the system it stands in for, every app opened is made known to the desktop (its launcher,
// search, task switcher and icon); the open goes on whether that works or not.
void registerQuietly(const fs::path& location,
                     const InfoStrings& strings,
                     const std::string& signedIdentifier,
                     const DesktopDataHome& dataHome) noexcept {
  if (signedIdentifier.empty()) {
    return;
  }
  try {
    registerWithDesktop(location, strings, signedIdentifier, dataHome());
  } catch (...) {
  }
}

RunningApplication open(const fs::path& bundle,
                        const OpenConfiguration& configuration,
                        const DesktopDataHome& dataHome) {
  const auto strings =
      readInfoStrings(bundle, {kIdentifierKey, kExecutableKey, "CFBundleName", "CFBundleIconFile"});
  const auto executable = strings ? infoString(*strings, kExecutableKey) : std::nullopt;
  // The property list is the bundle's own text: an executable name that is not a plain file name
  // could point anywhere outside Contents/MacOS, so it is refused.
  if (!executable || !isPlainFileName(*executable)) {
    throwPosixError(ENOEXEC, "open application");
  }
  const auto location = fs::absolute(bundle);
  registerQuietly(location, *strings, configuration.signedIdentifier, dataHome);
  const auto identifier = infoString(*strings, kIdentifierKey);
  if (!configuration.createsNewApplicationInstance && identifier) {
    const auto running = runningApplicationsWithBundleIdentifier(*identifier);
    if (!running.empty()) {
      const auto requested = FileManager::resolvingSymbolicLinks(bundle);
      for (const auto& application : running) {
        if (application.bundleURL == requested) {
          return application;
        }
      }
      return running.front();
    }
  }
  const auto program = location / "Contents" / "MacOS" / *executable;
  // A program that the dynamic loader refuses (a shared library or a symbol version it needs is
  // missing) passes execve and is ended by the loader only then, with a message on a standard
  // error that goes nowhere; so the loader is asked first, in the environment the app gets. That
  // costs a good start about 10 ms. Watching the started app for an early end instead would hold
  // every good start for the whole watch, since a good app does not end; it would still miss a
  // loader slowed by a cold cache past the watch; and the loader's status does not say which end
  // was its own (127 for a missing library, 1 for a missing version).
  checkLoaderWouldStart(program, currentEnvironment());
  const pid_t pid = startDetachedProcess(program);
  return {pid, location};
}

}  // namespace

Workspace Workspace::system(DesktopDataHome dataHome) {
  return {
      .runningApplications = runningApplicationsWithBundleIdentifier,
      .openApplication =
          [dataHome = std::move(dataHome)](const fs::path& bundle,
                                           const OpenConfiguration& configuration,
                                           OpenCompletion completion) {
            openApplicationAtURL(bundle, configuration, std::move(completion), dataHome);
          },
  };
}

void openApplicationAtURL(const fs::path& bundle,
                          const OpenConfiguration& configuration,
                          OpenCompletion completion,
                          DesktopDataHome dataHome) {
  // Nothing here brings a running instance's window forward: this platform layer holds no
  // connection to the window system, and the instance is reported all the same.
  std::thread([bundle, configuration, completion = std::move(completion),
               dataHome = std::move(dataHome)] {
    std::optional<RunningApplication> application;
    std::exception_ptr error;
    try {
      application = open(bundle, configuration, dataHome);
    } catch (...) {
      error = std::current_exception();
    }
    // Handed on, not copied: the exception is then released only by whoever holds it last.
    completion(std::move(application), std::move(error));
  }).detach();
}

}  // namespace varnello::platform
