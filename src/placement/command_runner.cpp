/*
 * Runs an external tool to its end and returns its status, or throws when stop is requested before
 * or during the run; a failed expansion's status is then sorted into a failure kind.
 */
#include "placement/bootstrap_system_installer.h"
#include "platform/cancellation.h"
#include "platform/process.h"

namespace varnello {

std::int32_t BootstrapSystemInstaller::run(const std::filesystem::path& tool,
                                           const std::vector<std::string>& arguments,
                                           std::stop_token stop) {
  platform::checkCancellation(stop);
  platform::ChildProcess process(tool, arguments, {.stop = stop});
  const int status = process.waitForExit();
  // A tool that was ended early has no answer to give.
  platform::checkCancellation(stop);
  return status;
}

// install() asks only after a nonzero status; zero would come out as an installation failure too.
BootstrapFailure BootstrapSystemInstaller::expansionFailure(std::int32_t status) noexcept {
  return status == kExpansionOutOfSpaceStatus ? BootstrapFailure::insufficientSpace
                                              : BootstrapFailure::installation;
}

}  // namespace varnello
