#include "release/build_layout.h"

#include <system_error>

#include "build_identity.h"
#include "platform/host_environment.h"

namespace varnello::release {

ToolPaths toolsOfBuild(const std::filesystem::path& releaseTool) {
  const auto bundle = (releaseTool.parent_path() / build::kInstallerFolderFromReleaseTool /
                       build::kInstallerBundleName)
                          .lexically_normal();
  return {.packageUtility = platform::toolPath(build::kPackageUtilityPath, bundle),
          .codeSigningUtility = platform::toolPath(build::kCodeSigningUtilityPath, bundle),
          .installerBundle = bundle,
          .proxyHelper = platform::toolPath(build::kProxyHelperPath, bundle)};
}

ToolPaths toolsOfThisBuild() {
  std::error_code error;
  // The executable itself, not a link to it: what lies beside it is what it was installed with.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return toolsOfBuild(error ? std::filesystem::path() : self);
}

}  // namespace varnello::release
