// Running the release tool in the test process, and a release of the built Varnello.app made
// with it.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/release_tool.h"
#include "support/temp_dir.h"
#include "tools/pkgutil/package_fixture.h"

namespace varnello::testing {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool as if it were this build's, whose installer bundle is `installerBundle`.
inline ToolRun runTool(const std::vector<std::string>& arguments,
                       const std::filesystem::path& installerBundle = VARNELLO_BUNDLE_DIR) {
  std::ostringstream out;
  std::ostringstream err;
  // The tools of the build, but a code-signing utility trusting the tests' identity, as a
  // maker's build would trust theirs.
  const int status = release::runReleaseTool(arguments,
                                             {.packageUtility = productionPackageUtility(),
                                              .codeSigningUtility = VARNELLO_TEST_CODESIGN,
                                              .installerBundle = installerBundle},
                                             out, err, nullptr);
  return {status, out.str(), err.str()};
}

// The app bundle that the build lays out.
inline std::filesystem::path builtApp() {
  return VARNELLO_BASIC_APP;
}

// A copy of the built app, signed, and a package of it, both signed with the tests' identity.
struct SignedPackage {
  SignedPackage() {
    std::filesystem::copy(builtApp(), app, std::filesystem::copy_options::recursive);
    const auto signedApp = runTool({"sign-app", "--identity", trustedIdentity(), app});
    EXPECT_EQ(signedApp.status, 0) << signedApp.err;
    cdhash = signedApp.out.substr(0, signedApp.out.find('\n'));
    const auto packaged = runTool({"package", "--identity", trustedIdentity(), app, package});
    EXPECT_EQ(packaged.status, 0) << packaged.err;
  }

  TempDir temp;
  const std::filesystem::path app = temp / "Varnello.app";
  const std::filesystem::path package = temp / "Varnello Basic.pkg";
  std::string cdhash;
};

}  // namespace varnello::testing
