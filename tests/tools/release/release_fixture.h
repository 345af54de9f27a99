// Running the release tool in the test process, and a release of the built Varnello.app made
// with it.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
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

// Runs the tool as if it were this build's, whose installer bundle is `installerBundle` and whose
// download trusts `downloadAuthorities` (PEM text) besides the system's.
inline ToolRun runTool(const std::vector<std::string>& arguments,
                       const std::filesystem::path& installerBundle = VARNELLO_BUNDLE_DIR,
                       std::string_view downloadAuthorities = {}) {
  std::ostringstream out;
  std::ostringstream err;
  // The tools of the build, but utilities trusting the tests' identity, as a maker's build would
  // trust theirs.
  const int status = release::runReleaseTool(arguments,
                                             {.packageUtility = trustingPackageUtility(),
                                              .codeSigningUtility = VARNELLO_TEST_CODESIGN,
                                              .downloadAuthorities = downloadAuthorities,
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

  // Writes the release of the package into `folder`, to be published at an address that is never
  // asked for, carrying `embedded` leading bytes.
  void release(const std::filesystem::path& folder, std::int64_t embedded) const {
    const auto made = runTool({"release", "--url", "https://downloads.example.org/Varnello.bin",
                               "--embedded", std::to_string(embedded), package, folder});
    EXPECT_EQ(made.status, 0) << made.err;
  }

  TempDir temp;
  const std::filesystem::path app = temp / "Varnello.app";
  const std::filesystem::path package = temp / "Varnello Basic.pkg";
  std::string cdhash;
};

}  // namespace varnello::testing
