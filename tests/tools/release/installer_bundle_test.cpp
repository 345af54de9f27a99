/*
 * Runs the release tool's bundle command in the test process and checks what it leaves on disk and
 * what it says. All tests but the one for the tool's own paths lay out a small built bundle with
 * writeBuiltBundle and hand it to runTool as this build's own, next to a release folder. That
 * release comes from SignedPackage, which signs and packages the built app first, or is a
 * Payload.json written by hand where the run is to be refused. A refusal exits with 1, a wrong
 * command line with 2.
 */
#include "release/installer_bundle.h"

#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_identity.h"
#include "manifest/manifest_coding.h"
#include "platform/bundle.h"
#include "release/build_layout.h"
#include "support/files.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"
#include "tools/release/release_fixture.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// A built installer bundle as the build lays it out, with an old manifest and prefix of its own
// and the debug file the build keeps beside its installer.
fs::path writeBuiltBundle(const fs::path& folder) {
  const auto built = folder / "Install Built.app";
  writeScript(built / "Contents/MacOS/varnello-installer", "exit 0");
  writeFile(built / "Contents/MacOS/.debug/varnello-installer.debug", "debug information");
  writeScript(built / "Contents/Helpers/varnello-pkgutil", "exit 0");
  // The target is relative, so the link holds in a copy too. A second call on the same folder
  // throws here, since create_symlink does not replace a link; tests that need two bundles use two
  // folders.
  fs::create_symlink("varnello-pkgutil", built / "Contents/Helpers/link");
  writeFile(built / "Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>varnello-installer</string>"
            "</dict></plist>");
  writeFile(built / "Contents/Resources/AppIcon.png", "icon");
  writeFile(built / "Contents/Resources/translations/installer_de.qm", "de");
  // This and the prefix below differ from what a release holds, so either one surviving into the
  // output is noticed.
  writeFile(built / "Contents/Resources/Payload.json", "old");
  writeFile(built / "Contents/Resources/PackageBase.bin", "old prefix");
  return built;
}

TEST(InstallerBundle, CopiesThisBuildsBundleWithTheReleasesResources) {
  const SignedPackage made;
  const auto release = made.temp / "release";
  made.release(release, 4096);
  const auto built = writeBuiltBundle(made.temp / "build");

  const auto out = made.temp / "out";
  const auto run = runTool({"bundle", release, out}, built);
  ASSERT_EQ(run.status, 0) << run.err;

  const platform::Bundle bundle(out / std::string(build::kInstallerBundleName));
  const auto contents = bundle.bundlePath() / "Contents";
  EXPECT_EQ(readFile(contents / "MacOS/varnello-installer"),
            readFile(built / "Contents/MacOS/varnello-installer"));
  EXPECT_EQ(permissionsOf(contents / "MacOS/varnello-installer"), 0755u);
  EXPECT_FALSE(fs::exists(contents / "MacOS/.debug"));
  EXPECT_EQ(permissionsOf(contents / "Helpers/varnello-pkgutil"), 0755u);
  EXPECT_EQ(fs::read_symlink(contents / "Helpers/link"), "varnello-pkgutil");
  EXPECT_EQ(readFile(contents / "Info.plist"), readFile(built / "Contents/Info.plist"));
  EXPECT_EQ(readFile(*bundle.urlForResource("AppIcon", "png")), "icon");
  EXPECT_EQ(readFile(contents / "Resources/translations/installer_de.qm"), "de");
  EXPECT_EQ(readFile(*bundle.urlForResource("Payload", "json")),
            readFile(release / "Payload.json"));
  EXPECT_EQ(readFile(*bundle.urlForResource("PackageBase", "bin")),
            readFile(release / "PackageBase.bin"));
}

TEST(InstallerBundle, LeavesOutTheBuildsPrefixWhenTheReleaseEmbedsNone) {
  const SignedPackage made;
  // With 0 embedded bytes the release has no PackageBase.bin, while the built bundle still carries
  // its old one. Copying that along would give the installer a prefix that its manifest does not
  // embed.
  made.release(made.temp / "release", 0);
  const auto run = runTool({"bundle", made.temp / "release", made.temp / "out"},
                           writeBuiltBundle(made.temp / "build"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(made.temp / "out" / std::string(build::kInstallerBundleName) /
                          "Contents/Resources/PackageBase.bin"));
}

TEST(InstallerBundle, NeverWritesIntoABundleThatIsAlreadyThere) {
  const SignedPackage made;
  const auto release = made.temp / "release";
  made.release(release, 0);
  const auto built = writeBuiltBundle(made.temp / "build");
  const auto out = made.temp / "out";
  ASSERT_EQ(runTool({"bundle", release, out}, built).status, 0);
  const auto first = out / std::string(build::kInstallerBundleName);
  // The maker's own note beside the installer, and the manifest as it was bundled.
  writeFile(first / "Contents/Resources/notes.txt", "mine");
  const auto manifest = readFile(first / "Contents/Resources/Payload.json");

  const auto again = runTool({"bundle", release, out}, built);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
  // The note is in neither the build nor the release, so it would be gone if the bundle had been
  // removed and made anew.
  EXPECT_EQ(readFile(first / "Contents/Resources/notes.txt"), "mine");
  EXPECT_EQ(readFile(first / "Contents/Resources/Payload.json"), manifest);
  EXPECT_EQ(readFile(first / "Contents/MacOS/varnello-installer"),
            readFile(built / "Contents/MacOS/varnello-installer"));
}

TEST(InstallerBundle, RefusesWithoutAnInstallerOfItsOwnBuild) {
  TempDir temp;
  // A valid manifest that embeds no prefix, so the folder passes as a release and the installer is
  // the one thing wrong.
  writeFile(temp / "Payload.json", validManifestJSON().dump());
  const auto incomplete = writeBuiltBundle(temp / "build");
  fs::remove(incomplete / "Contents/MacOS/varnello-installer");
  // The first path does not exist at all; the second is a whole bundle but for its executable, so
  // looking for the folder alone would let it through.
  for (const auto& built : {temp / "nowhere.app", incomplete}) {
    SCOPED_TRACE(built.string());
    const auto run = runTool({"bundle", temp.path(), temp / "out"}, built);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("installer bundle is missing"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(temp / "out" / std::string(build::kInstallerBundleName)));
  }
}

TEST(InstallerBundle, TakesNoInstallerFromTheCommandLine) {
  TempDir temp;
  writeFile(temp / "Payload.json", validManifestJSON().dump());
  writeScript(temp / "other-installer", "exit 0");
  // The manifest and the built bundle are both in order, so the status of 2 comes from the option
  // itself: the installer is the build's own, and no argument names another.
  const auto run =
      runTool({"bundle", "--installer", temp / "other-installer", temp.path(), temp / "out"},
              writeBuiltBundle(temp / "build"));
  EXPECT_EQ(run.status, 2);
}

TEST(InstallerBundle, TheReleaseToolFindsItsBuildsBundleBesideItself) {
  // In the build tree as under an installation prefix: bin/varnello-release and
  // lib/varnello/Install <display name>.app.
  const auto paths = release::toolsOfBuild(VARNELLO_RELEASE_TOOL);
  // Paths compare element by element, so a "." or ".." left in the configured folder would make
  // two names of the same place unequal; lexically_normal removes them without touching the disk.
  EXPECT_EQ(paths.installerBundle, fs::path(VARNELLO_BUNDLE_DIR).lexically_normal());
  EXPECT_TRUE(fs::is_regular_file(paths.packageUtility)) << paths.packageUtility;
}

TEST(InstallerBundle, RefusesAManifestThatTheInstallerWouldRefuse) {
  TempDir temp;
  const auto built = writeBuiltBundle(temp / "build");
  auto withoutHash = validManifestJSON();
  withoutHash.erase("installedAppCDHash");
  auto embedding = validManifestJSON();
  embedding["embeddedPackageBytes"] = 5;
  // The prefix cases set the manifest's count against the file. A count of 5 with no file is a
  // missing prefix, 5 against the 4 bytes of "1234" is a wrong size, and a file beside a manifest
  // that embeds none belongs to another release.
  const struct {
    const char* name;
    std::string manifest;
    bool prefix;
    std::string diagnosis;
  } cases[] = {
      {"no code-directory hash", withoutHash.dump(), false, "it has no installedAppCDHash"},
      {"a prefix missing", embedding.dump(), false, "holds no PackageBase.bin"},
      {"a prefix of the wrong size", embedding.dump(), true, "has 4 bytes; the manifest embeds 5"},
      {"a prefix of another release", validManifestJSON().dump(), true,
       "the manifest embeds no prefix; this file belongs to another release"},
      {"not a manifest", "{}", false, "not a manifest the installer reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto release = temp / "release";
    // A PackageBase.bin left by the case before would spoil one that has none, such as the last.
    // In the first round there is nothing to remove, which is no error.
    fs::remove_all(release);
    writeFile(release / "Payload.json", c.manifest);
    if (c.prefix) {
      writeFile(release / "PackageBase.bin", "1234");
    }
    const auto run = runTool({"bundle", release, temp / "out"}, built);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.diagnosis), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(temp / "out" / std::string(build::kInstallerBundleName)));
  }
}

// A local server's authority compiled into the build reaches every user of its bundles: `bundle`
// says so, and says nothing when the build compiled none in.
TEST(InstallerBundle, NamesTheDownloadAuthoritiesItsInstallerAlsoTrusts) {
  const SignedPackage made;
  const auto release = made.temp / "release";
  made.release(release, 0);
  const auto built = writeBuiltBundle(made.temp / "build");
  // The view in the loop below points into this string, so it has to outlive the loop.
  const auto authority = readFile(trustedIdentity() / "root.pem");
  for (const std::string_view compiledIn : {std::string_view(), std::string_view(authority)}) {
    SCOPED_TRACE(compiledIn.empty() ? "none compiled in" : "one compiled in");
    // Each run gets an output folder of its own, since the tool refuses one that already holds the
    // bundle.
    const auto folder = made.temp / (compiledIn.empty() ? "without" : "with");
    const auto run = runTool({"bundle", release, folder}, built, compiledIn);
    ASSERT_EQ(run.status, 0) << run.err;
    const bool named =
        run.out.find(
            "this installer also trusts, for its download: /CN=Varnello "
            "Test Test Root (VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES)\n") != std::string::npos;
    EXPECT_EQ(named, !compiledIn.empty()) << run.out;
  }
}

// A bundle that carries its libraries names their versions, so that the maker sees how old their
// fixes are; one that carries none says nothing of them.
TEST(InstallerBundle, NamesTheVersionsOfTheLibrariesItCarries) {
  const SignedPackage made;
  const auto release = made.temp / "release";
  made.release(release, 0);
  for (const bool carries : {false, true}) {
    SCOPED_TRACE(carries ? "carries" : "carries nothing");
    const auto built = writeBuiltBundle(made.temp / (carries ? "carrying" : "plain"));
    if (carries) {
      // The versions come from the "# versions:" line and are repeated after "carried libraries:
      // ". The opening bracket in the expected text marks where they end, so the file names on the
      // next line must not run on from them.
      writeFile(built / "Contents/Frameworks/carried-libraries.txt",
                "# The libraries this bundle carries\n# versions: OpenSSL 3.0.19, libcurl 7.88.1, "
                "Qt 6.4.2\nlibQt6Core-01234567.so.6 libQt6Core.so.6\n");
    }
    const auto run =
        runTool({"bundle", release, made.temp / (carries ? "out" : "plain-out")}, built);
    ASSERT_EQ(run.status, 0) << run.err;
    const bool named =
        run.out.find("carried libraries: OpenSSL 3.0.19, libcurl 7.88.1, Qt 6.4.2 (") !=
        std::string::npos;
    EXPECT_EQ(named, carries) << run.out;
  }
}

}  // namespace
}  // namespace varnello::testing
