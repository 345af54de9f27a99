#include "release/release_tool.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codesign/bundle_signature.h"
#include "download/https_test_server.h"
#include "download/test_certificates.h"
#include "manifest/manifest_coding.h"
#include "pkgutil/package_writer.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/info_plist.h"
#include "platform/file_manager.h"
#include "platform/host_environment.h"
#include "signing/test_identity.h"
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

TEST_F(ReleaseTool, CheckNamesTheRuleTheServerOrTheFileBreaks) {
  ASSERT_EQ(makeRelease(std::nullopt).status, 0);
  const auto published = readFile(releaseFolder / "Published.bin");
  const auto bytes = std::to_string(published.size());
  const auto manifestText = readFile(releaseFolder / "Payload.json");
  auto http = nlohmann::json::parse(manifestText);
  http["payloadURL"] = "http://127.0.0.1/Published.bin";
  auto closed = nlohmann::json::parse(manifestText);
  closed["payloadURL"] = "https://127.0.0.1:1/Published.bin";
  const struct {
    const char* name;
    std::optional<std::string> served;  // none: nothing at the URL
    std::string manifest;
    std::string diagnosis;
  } cases[] = {
      {"nothing at the URL", std::nullopt, manifestText, "the server answers status 404, not 200"},
      {"one byte more", published + "x", manifestText,
       "serves " + std::to_string(published.size() + 1) + " bytes; the manifest expects " + bytes},
      {"one byte less", published.substr(1), manifestText,
       "serves " + std::to_string(published.size() - 1) + " bytes; the manifest expects " + bytes},
      {"plain HTTP", published, http.dump(), "payloadURL must be https, not http\n"},
      // The transport's reason once, without the window's sentence.
      {"no server", published, closed.dump(),
       "https://127.0.0.1:1/Published.bin: Failed to connect to 127.0.0.1 port 1 after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/Published.bin", [&c](const httplib::Request&, httplib::Response& response) {
      if (c.served) {
        response.set_content(*c.served, "application/octet-stream");
      } else {
        response.status = 404;
      }
    });
    writeFile(releaseFolder / "Payload.json", c.manifest);
    const auto checked = check(false);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.err.find(c.diagnosis), std::string::npos) << checked.err;
    // The one rule, not the list of every rule nor the window's sentence.
    EXPECT_EQ(checked.err.find("Try again"), std::string::npos) << checked.err;
    EXPECT_EQ(checked.err.find("try again"), std::string::npos) << checked.err;
  }
}

TEST_F(ReleaseTool, CheckRefusesAnAppSignedAsAnotherIdentifier) {
  const auto identity = trustedIdentity();
  codesign::signBundle(made.app, signing::loadApplicationIdentity(identity), "org.example.helo");
  const auto package = made.temp / "Helo.pkg";
  // Packaged past the tool's own refusal, as a package made elsewhere could be.
  const auto installer = signing::loadInstallerIdentity(identity);
  pkgutil::writePackage(made.app, package, &installer);
  ASSERT_EQ(
      runTool({"release", "--url", server.url("/Published.bin"), package, releaseFolder}).status,
      0);
  publish(readFile(releaseFolder / "Published.bin"));

  const auto checked = check(false);
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.err.find("app check failed: the app is signed as org.example.helo; this build "
                             "installs only com.varnello.basic"),
            std::string::npos)
      << checked.err;
}

TEST_F(ReleaseTool, PackageRefusesAnAppTheInstallerWouldRefuse) {
  const auto identity = trustedIdentity();
  const auto foreign = made.temp / "foreign";
  ASSERT_EQ(runTool({"identity", "--foreign-team", "--team", "FOREIGN123", "--organisation", "F",
                     foreign})
                .status,
            0);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string diagnosis;
  } cases[] = {
      {"unsigned", [](const fs::path& app) { fs::remove_all(app / "Contents/_CodeSignature"); },
       "the app is not signed"},
      {"changed after signing",
       [](const fs::path& app) { writeFile(app / "Contents/MacOS/extra", "x"); },
       "the app's signature is not valid: added: \"Contents/MacOS/extra\""},
      {"another identifier",
       [&](const fs::path& app) {
         codesign::signBundle(app, signing::loadApplicationIdentity(identity), "org.example.helo");
       },
       "the app is signed as org.example.helo"},
      {"another team",
       [&](const fs::path& app) {
         codesign::signBundle(app, signing::loadApplicationIdentity(foreign));
       },
       "the app's signing chain does not reach a root this build trusts"},
      {"a folder others may write",
       [](const fs::path& app) { fs::permissions(app / "Contents/MacOS", fs::perms(0777)); },
       "the app's signature is not valid: writable by group or others: \"Contents/MacOS\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto app = made.temp / "copy" / "Varnello.app";
    fs::remove_all(app.parent_path());
    fs::create_directories(app.parent_path());
    fs::copy(made.app, app, fs::copy_options::recursive);
    c.spoil(app);
    const auto package = made.temp / "refused.pkg";
    const auto run = runTool({"package", "--identity", identity, app, package});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.diagnosis), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(package));
  }
}

TEST_F(ReleaseTool, SignersGivenAsPemFilesSignTheAppAndThePackage) {
  const auto identity = trustedIdentity();
  fs::remove_all(made.app / "Contents/_CodeSignature");
  fs::remove(made.package);
  const auto signedApp =
      runTool({"sign-app", "--certificate=" + (identity / "application.pem").string(),
               "--key=" + (identity / "application.key").string(), "--chain",
               identity / "chain.pem", made.app});
  ASSERT_EQ(signedApp.status, 0) << signedApp.err;
  const auto packaged = runTool({"package", "--certificate", identity / "installer.pem", "--key",
                                 identity / "installer.key", "--chain", identity / "chain.pem",
                                 made.app, made.package});
  ASSERT_EQ(packaged.status, 0) << packaged.err;
  ASSERT_EQ(makeRelease(std::nullopt).status, 0);
  publish(readFile(releaseFolder / "Published.bin"));
  EXPECT_EQ(check(false).status, 0);
}

TEST_F(ReleaseTool, SignAppRefusesAnAppWithItemsOthersMayWriteInOneLine) {
  const struct {
    const char* item;
    fs::perms mode;
  } cases[] = {{"Contents/MacOS/Varnello", fs::perms(0777)},
               {"Contents/Info.plist", fs::perms(0666)},
               {"Contents/Resources", fs::perms(0775)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const auto app = made.temp / "copy" / "Varnello.app";
    fs::remove_all(app.parent_path());
    fs::create_directories(app.parent_path());
    fs::copy(builtApp(), app, fs::copy_options::recursive);
    fs::permissions(app / c.item, c.mode);
    const auto run = runTool({"sign-app", "--identity", trustedIdentity(), app});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("writable by group or others: \"" + std::string(c.item) + "\""),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(app / "Contents/_CodeSignature/CodeDirectory"));
  }
}

TEST_F(ReleaseTool, NoEmbeddedBytesMeansNoPrefix) {
  const auto released = makeRelease(0);
  ASSERT_EQ(released.status, 0) << released.err;
  EXPECT_FALSE(fs::exists(releaseFolder / "PackageBase.bin"));
  EXPECT_FALSE(nlohmann::json::parse(readFile(releaseFolder / "Payload.json"))
                   .contains("embeddedPackageBytes"));
  publish(readFile(releaseFolder / "Published.bin"));
  EXPECT_EQ(check(false).status, 0);
}

TEST(ReleaseToolIdentity, NeverReplacesAnIdentityNorMakesOneTheBuildRefuses) {
  const TempDir temp;
  const auto folder = temp / "identity";
  ASSERT_EQ(runTool({"identity", "--team", "V4RN3LL0B5", "--organisation", "O", folder}).status, 0);
  const auto root = readFile(folder / "root.pem");

  const auto again = runTool({"identity", "--team", "V4RN3LL0B5", "--organisation", "O", folder});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("root.key exists: a test identity is never replaced"), std::string::npos)
      << again.err;
  EXPECT_EQ(readFile(folder / "root.pem"), root);

  const auto foreign =
      runTool({"identity", "--team", "ABCDE12345", "--organisation", "O", temp / "other"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("team ABCDE12345 is not this build's team V4RN3LL0B5"),
            std::string::npos)
      << foreign.err;
  EXPECT_FALSE(fs::exists(temp / "other/root.pem"));
}

}  // namespace
}  // namespace varnello::testing
