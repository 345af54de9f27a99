// varnello-release: the maker's release tool (release_tool.h), with the tools, trust anchors and
// download authorities of the installer it was built with.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "build_identity.h"
#include "download/transfer_library.h"
#include "release/release_tool.h"
#include "signing/tool_configuration.h"

int main(int argc, char** argv) {
  // Before any thread exists: the downloads of `check` run on the transfer library.
  varnello::download::initializeTransferLibrary();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  namespace build = varnello::build;
  varnello::release::ToolPaths paths{
      .packageUtility = std::string(build::kPackageUtilityPath),
      .codeSigningUtility = std::string(build::kCodeSigningUtilityPath),
      .trustAnchors = std::string(varnello::tools::kToolTrustAnchors),
      .downloadAuthorities = std::nullopt};
  if (!build::kDownloadCertificateAuthorities.empty()) {
    paths.downloadAuthorities = std::string(build::kDownloadCertificateAuthorities);
  }
  return varnello::release::runReleaseTool(arguments, paths, std::cout, std::cerr,
                                           ::isatty(STDERR_FILENO) ? &std::cerr : nullptr);
}
