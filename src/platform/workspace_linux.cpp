#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_errors.h"
#include "platform/file_manager.h"
#include "platform/info_dictionary.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace varnello::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
constexpr std::string_view kExecutableKey = "CFBundleExecutable";

// The property list is the bundle's own text: an executable name that is not a plain file name
// could point anywhere outside Contents/MacOS, so it is refused.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

RunningApplication open(const fs::path& bundle, const OpenConfiguration& configuration) {
  const auto strings = readInfoStrings(bundle, {kIdentifierKey, kExecutableKey});
  const auto executable = strings ? infoString(*strings, kExecutableKey) : std::nullopt;
  if (!executable || !isPlainFileName(*executable)) {
    throwPosixError(ENOEXEC, "open application");
  }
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
  const auto location = fs::absolute(bundle);
  const pid_t pid = startDetachedProcess(location / "Contents" / "MacOS" / *executable);
  return {pid, location};
}

}  // namespace

Workspace Workspace::system() {
  return {
      .runningApplications = runningApplicationsWithBundleIdentifier,
      .openApplication = openApplicationAtURL,
  };
}

void openApplicationAtURL(const fs::path& bundle,
                          const OpenConfiguration& configuration,
                          OpenCompletion completion) {
  // Nothing here brings a running instance's window forward: this platform layer holds no
  // connection to the window system, and the instance is reported all the same.
  std::thread([bundle, configuration, completion = std::move(completion)] {
    std::optional<RunningApplication> application;
    std::exception_ptr error;
    try {
      application = open(bundle, configuration);
    } catch (...) {
      error = std::current_exception();
    }
    // Handed on, not copied: the exception is then released only by whoever holds it last.
    completion(std::move(application), std::move(error));
  }).detach();
}

}  // namespace varnello::platform
