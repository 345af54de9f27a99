#include "release/installer_bundle.h"

#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest_coding.h"
#include "platform/bundle.h"
#include "support/files.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"
#include "tools/release/release_fixture.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

TEST(InstallerBundle, LaysOutTheBundleAroundTheInstallerWithTheReleasesResources) {
  TempDir temp;
  auto json = validManifestJSON();
  json["embeddedPackageBytes"] = 5;
  writeFile(temp / "Payload.json", json.dump());
  writeFile(temp / "PackageBase.bin", "12345");
  // A bare executable, and one the build laid out in a bundle with resources of its own.
  writeScript(temp / "bare/varnello-installer", "exit 0");
  const auto built = temp / "build/Install Varnello Basic.app/Contents";
  writeScript(built / "MacOS/varnello-installer", "exit 0");
  writeFile(built / "Info.plist", "<plist>built</plist>");
  writeFile(built / "Resources/AppIcon.png", "icon");
  writeFile(built / "Resources/Payload.json", "old");

  for (const auto& installer :
       {temp / "bare/varnello-installer", built / "MacOS/varnello-installer"}) {
    SCOPED_TRACE(installer.string());
    const auto out = temp / "out";
    const auto run = runTool({"bundle", "--installer", installer, "--manifest",
                              temp / "Payload.json", "--prefix", temp / "PackageBase.bin", out});
    ASSERT_EQ(run.status, 0) << run.err;

    const platform::Bundle bundle(out / "Install Varnello Basic.app");
    const auto contents = bundle.bundlePath() / "Contents";
    EXPECT_EQ(readFile(contents / "MacOS/varnello-installer"), readFile(installer));
    EXPECT_EQ(permissionsOf(contents / "MacOS/varnello-installer"), 0755u);
    EXPECT_EQ(readFile(*bundle.urlForResource("Payload", "json")), json.dump());
    EXPECT_EQ(readFile(*bundle.urlForResource("PackageBase", "bin")), "12345");
    const auto plist = readFile(contents / "Info.plist");
    if (installer == built / "MacOS/varnello-installer") {
      EXPECT_EQ(plist, "<plist>built</plist>");
      EXPECT_EQ(readFile(*bundle.urlForResource("AppIcon", "png")), "icon");
    } else {
      EXPECT_NE(plist.find("<key>CFBundleExecutable</key>\n\t<string>varnello-installer</string>"),
                std::string::npos)
          << plist;
    }
    fs::remove_all(out);
  }
}

TEST(InstallerBundle, RefusesAManifestThatTheInstallerWouldRefuse) {
  TempDir temp;
  writeScript(temp / "varnello-installer", "exit 0");
  auto withoutHash = validManifestJSON();
  withoutHash.erase("installedAppCDHash");
  auto embedding = validManifestJSON();
  embedding["embeddedPackageBytes"] = 5;
  const struct {
    const char* name;
    std::string manifest;
    bool prefix;
  } cases[] = {
      {"no code-directory hash", withoutHash.dump(), false},
      {"a prefix missing", embedding.dump(), false},
      {"a prefix of the wrong size", embedding.dump(), true},
      {"not a manifest", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(temp / "Payload.json", c.manifest);
    writeFile(temp / "PackageBase.bin", "1234");
    std::vector<std::string> arguments{"bundle", "--installer", temp / "varnello-installer",
                                       "--manifest", temp / "Payload.json"};
    if (c.prefix) {
      arguments.insert(arguments.end(), {"--prefix", temp / "PackageBase.bin"});
    }
    arguments.push_back(temp / "out");
    EXPECT_EQ(runTool(arguments).status, 1);
    EXPECT_FALSE(fs::exists(temp / "out/Install Varnello Basic.app"));
  }
}

}  // namespace
}  // namespace varnello::testing
