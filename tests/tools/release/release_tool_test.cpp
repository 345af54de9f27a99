#include "release/release_tool.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/https_test_server.h"
#include "download/test_certificates.h"
#include "manifest/manifest_coding.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "tools/release/release_fixture.h"
#include "verify/bootstrap_verification.h"
#include "verify/file_digest.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

class ReleaseTool : public ::testing::Test {
 protected:
  ReleaseTool() { authority.writeCertificate(authorityPem); }

  // Makes the release of the signed package for the test server, with `embedded` bytes.
  ToolRun makeRelease(std::optional<std::int64_t> embedded) {
    std::vector<std::string> arguments{"release", "--url", server.url("/Published.bin")};
    if (embedded) {
      arguments.insert(arguments.end(), {"--embedded", std::to_string(*embedded)});
    }
    arguments.insert(arguments.end(), {made.package, releaseFolder});
    return runTool(arguments);
  }

  // Serves `bytes` as the published file.
  void publish(std::string bytes) {
    server.on("/Published.bin", [bytes](const httplib::Request&, httplib::Response& response) {
      response.set_content(bytes, "application/octet-stream");
    });
  }

  ToolRun check(bool withPrefix) {
    std::vector<std::string> arguments{
        "check",      "--manifest",        releaseFolder / "Payload.json", "--ca-file",
        authorityPem, "--package-utility", trustingPackageUtility()};
    if (withPrefix) {
      arguments.insert(arguments.end(), {"--prefix", releaseFolder / "PackageBase.bin"});
    }
    return runTool(arguments);
  }

  SignedPackage made;
  TestAuthority authority;
  HttpsTestServer server{authority.issue("IP:127.0.0.1")};
  const fs::path authorityPem = made.temp / "authority.pem";
  const fs::path releaseFolder = made.temp / "release";
};

TEST_F(ReleaseTool, ReleaseMadeByTheToolPassesItsOwnCheck) {
  const auto packageBytes = readFile(made.package);
  for (const std::optional<std::int64_t> embedded : {std::optional<std::int64_t>{}, {4096}}) {
    SCOPED_TRACE(embedded ? "with an embedded prefix" : "without an embedded prefix");
    fs::remove_all(releaseFolder);
    const auto released = makeRelease(embedded);
    ASSERT_EQ(released.status, 0) << released.err;

    const auto manifest = decodeManifest(readFile(releaseFolder / "Payload.json"));
    const auto versions = readBundleVersions(builtApp());
    ASSERT_TRUE(versions);
    EXPECT_EQ(manifest.version, versions->shortVersion);
    EXPECT_EQ(manifest.build, versions->build);
    EXPECT_EQ(manifest.installedAppCDHash, made.cdhash);
    EXPECT_EQ(manifest.payloadBytes, static_cast<std::int64_t>(packageBytes.size()));
    EXPECT_EQ(manifest.payloadSHA256, sha256OfFile(made.package, {}));
    EXPECT_EQ(manifest.embeddedPackageBytes, embedded);
    const auto prefix = embedded ? readFile(releaseFolder / "PackageBase.bin") : std::string();
    const auto published = readFile(releaseFolder / "Published.bin");
    EXPECT_EQ(prefix + published, packageBytes);

    publish(published);
    const auto checked = check(embedded.has_value());
    EXPECT_EQ(checked.status, 0) << checked.err;
  }
}

TEST_F(ReleaseTool, InstallerVerifiesAndPlacesTheReleasedApp) {
  ASSERT_EQ(makeRelease(std::nullopt).status, 0);
  const auto manifest = decodeManifest(readFile(releaseFolder / "Payload.json"));
  auto host = platform::HostEnvironment::system();
  host.packageUtility = trustingPackageUtility();
  host.codeSigningUtility = VARNELLO_TEST_CODESIGN;
  const auto applications = made.temp / "Applications";

  BootstrapVerification::verify(made.package, manifest, host, {});
  const auto placed =
      BootstrapSystemInstaller::install(made.package, manifest, applications, host, {});

  EXPECT_EQ(placed, applications / "Varnello.app");
  EXPECT_TRUE(BootstrapSystemInstaller::matches(placed, manifest, host));
  EXPECT_EQ(readFile(placed / "Contents/MacOS/Varnello"),
            readFile(builtApp() / "Contents/MacOS/Varnello"));
}

TEST_F(ReleaseTool, TailChangedByOneByteFailsTheCheckWithTheDigestNamed) {
  ASSERT_EQ(makeRelease(4096).status, 0);
  auto published = readFile(releaseFolder / "Published.bin");
  published[published.size() / 2] ^= 0x20;
  publish(published);

  const auto checked = check(true);
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.err.find("digest check failed"), std::string::npos) << checked.err;
}

TEST_F(ReleaseTool, ReleasesTheInstallerWouldRefuseAreNotWritten) {
  const auto packageBytes = std::to_string(fs::file_size(made.package));
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"plain HTTP", {"release", "--url", "http://127.0.0.1/p", made.package, releaseFolder}},
      {"a fragment", {"release", "--url", "https://h.example/p#f", made.package, releaseFolder}},
      {"every byte embedded",
       {"release", "--url", "https://h.example/p", "--embedded", packageBytes, made.package,
        releaseFolder}},
      {"no app inside",
       {"release", "--url", "https://h.example/p", made.app / "Contents/Info.plist",
        releaseFolder}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runTool(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("varnello-release release: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(releaseFolder / "Payload.json"));
  }
  EXPECT_EQ(runTool({"relase"}).status, 2);
  EXPECT_EQ(runTool({"release", "--url"}).status, 2);
}

}  // namespace
}  // namespace varnello::testing
