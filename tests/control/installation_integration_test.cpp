// One installation run with the real stages: the package comes from a loopback HTTPS server, the
// package utility and the code-signing utility are fakes, and the home folder is the test's own.
#include <array>
#include <filesystem>
#include <span>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>

#include "build_identity.h"
#include "control/bootstrap_model.h"
#include "control/model_fixture.h"
#include "download/download_fixture.h"
#include "manifest/hex_text.h"
#include "placement/bootstrap_system_installer.h"
#include "placement/placement_fixture.h"
#include "platform/unique_fd.h"
#include "support/app_bundle.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

std::string sha256Hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr),
            1);
  return lowerHex(std::span(digest).first(length));
}

class InstallationIntegrationTest : public testing::PlacementTest {
 protected:
  InstallationIntegrationTest() {
    fs::create_directories(temporary);
    web.server.on("/Varnello.pkg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(package, "application/octet-stream");
    });
    auto json = testing::validManifestJSON();
    json["payloadURL"] = web.server.url("/Varnello.pkg");
    json["payloadBytes"] = package.size();
    json["payloadSHA256"] = sha256Hex(package);
    installer.emplace(json);

    // The release's app: signed as the pinned release, and with an executable that can start.
    testing::writeApp(payloadApp, testing::exactRelease(), "new");
    // Its Info.plist names an identifier of this test's own, so that the workspace never takes
    // an instance that another test on this machine started for one of its own.
    testing::writeRunnableApp(
        payloadApp, testing::uniqueBundleIdentifier("integration"),
        {{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "2410"}});
    testing::writeScript(
        tools / "pkgutil",
        "case \"$1\" in\n"
        "--check-signature)\n"
        "  echo '   Status: signed by a developer certificate issued by Apple for distribution'\n"
        "  echo '    1. Developer ID Installer: Varnello Ltd (" +
            std::string(build::kTeamIdentifier) +
            ")'\n"
            "  exit 0;;\n"
            "--expand-full)\n"
            "  mkdir -p \"$3/Payload/Applications\" && cp -R " +
            testing::shellWord(payloadApp) +
            " \"$3/Payload/Applications/Varnello.app\";;\n"
            "*) exit 64;;\n"
            "esac");
    host.temporaryDirectory = [temporary = temporary] { return temporary; };
  }

  ~InstallationIntegrationTest() override {
    for (const pid_t pid : testing::launchesOf(installed)) {
      started.add(pid);
    }
  }

  std::shared_ptr<BootstrapModel> makeModel() {
    return BootstrapModel::create({
        .queue = queue,
        .bundle = installer->bundle(),
        .host = host,
        .additionalCertificateAuthorities = web.authorityFile,
        .transfer = download::transferStackAtHand(download::linkedTransferStack()),
        .terminate = [this] { ++terminated; },
        // The real lookup, with the test's stand-in for the system-wide folder.
        .reusableApp =
            [system = systemApps](const BootstrapManifest& m, const platform::HostEnvironment& h,
                                  std::stop_token stop) {
              return BootstrapSystemInstaller::reusableApp(m, h, system, std::move(stop));
            },
        .workspace = workspace(),
    });
  }

  // The real workspace. Its check for running copies of the target app sees only those inside
  // this test's folder: other tests on this machine may be running copies of their own.
  platform::Workspace workspace() const {
    auto real =
        platform::Workspace::system([h = home] { return platform::dataHomeFor(h, nullptr); });
    real.runningApplications = [inside = fs::canonical(dir.path())](std::string_view identifier) {
      auto running = platform::runningApplicationsWithBundleIdentifier(identifier);
      std::erase_if(running, [&](const platform::RunningApplication& application) {
        const auto relative = application.bundleURL->lexically_relative(inside);
        return relative.empty() || *relative.begin() == "..";
      });
      return running;
    };
    return real;
  }

  // Runs the model's installation to its end and returns the phase it ended in.
  InstallerPhase run(BootstrapModel& model) {
    model.start();
    EXPECT_TRUE(model.operation());
    EXPECT_TRUE(
        queue->runUntil([&] { return model.operation()->isFinished(); }, std::chrono::seconds(60)));
    return model.phase();
  }

  const std::string package = testing::patternBytes(700'000);
  const fs::path temporary = dir / "tmp";
  const fs::path payloadApp = dir / "payload" / "Varnello.app";
  const fs::path installed = userApps / "Varnello.app";
  testing::ServerFixture web;
  std::optional<testing::FixtureBundle> installer;
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
  int terminated = 0;
  testing::ProcessGroups started;
};

TEST_F(InstallationIntegrationTest, AFreshInstallationStartsTheAppAndASecondRunReusesIt) {
  const auto first = makeModel();
  ASSERT_TRUE(first->manifest());
  EXPECT_EQ(run(*first), InstallerPhase::installing());
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(first->received(), static_cast<std::int64_t>(package.size()));
  EXPECT_EQ(testing::readFile(installed / "Contents" / "copy"), "new");
  ASSERT_TRUE(testing::waitForLaunches(installed, 1));
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_FALSE(first->stagingDirectory());
  EXPECT_EQ(web.server.requestedPaths(), std::vector<std::string>{"/Varnello.pkg"});

  // The installed copy is the exact release: it is opened (the running instance, brought
  // forward) without a download and without starting a second instance.
  const auto second = makeModel();
  EXPECT_EQ(run(*second), InstallerPhase::checking());
  EXPECT_EQ(terminated, 2);
  EXPECT_EQ(web.server.requestedPaths().size(), 1u);
  EXPECT_EQ(testing::launchesOf(installed).size(), 1u);
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(InstallationIntegrationTest, ARunThatReusesTheCopyRemovesWhatKilledInstallersLeft) {
  const auto first = makeModel();
  ASSERT_EQ(run(*first), InstallerPhase::installing());
  ASSERT_TRUE(testing::waitForLaunches(installed, 1));

  // An installer killed during its download, and one killed after its rename, which left the
  // old copy in its expansion folder; beside them a folder of the user's with a longer name.
  const std::string uuid = "6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B7D";
  const auto staging = temporary / ("varnello-installer-" + uuid);
  testing::writeFile(staging / "Varnello Basic.pkg", package);
  const auto expansion = userApps / (".varnello-" + uuid);
  testing::writeApp(expansion / "Package/Payload/Applications/Varnello.app",
                    testing::trustedCopy("1.9"), "old");
  const auto users = userApps / (".varnello-" + uuid + "abc");
  testing::writeFile(users / "notes.txt", "mine");

  // First while another installer holds the Applications folder, then with the folder free.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "folder locked by another installer" : "folder free");
    platform::UniqueFd other(::open(userApps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(other);
    if (held) {
      ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    const auto again = makeModel();
    EXPECT_EQ(run(*again), InstallerPhase::checking()) << "the copy is reused either way";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(fs::exists(expansion), held) << "removed only under the folder's lock";
    EXPECT_EQ(testing::readFile(users / "notes.txt"), "mine");
  }
  EXPECT_EQ(web.server.requestedPaths().size(), 1u);
}

}  // namespace
}  // namespace varnello
