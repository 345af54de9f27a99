#include "placement/bootstrap_system_installer.h"
#include "platform/process.h"

namespace varnello {

std::int32_t BootstrapSystemInstaller::run(const std::filesystem::path& tool,
                                           const std::vector<std::string>& arguments) {
  platform::ChildProcess process(tool, arguments);
  return process.waitForExit();
}

}  // namespace varnello
