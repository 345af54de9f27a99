#include "e2e/end_to_end_world.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "build_identity.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/loader_fixtures.h"

namespace varnello::e2e {
namespace {

// The package bytes that every installer bundle carries, so that only the tail is downloaded.
constexpr std::int64_t kEmbeddedBytes = 64 * 1024;
// The app's resource: large enough that a download can be watched and cut in the middle.
constexpr std::size_t kResourceBytes = 2 * 1024 * 1024;
// Items cost the expansion far more than bytes: this many small files keep the package utility
// busy for about a third of a second on an idle machine, long enough to catch it at work.
constexpr int kManyFiles = 8000;

void addSmallFiles(const std::filesystem::path& app) {
  const auto folder = app / "Contents/Resources/Many";
  std::filesystem::create_directories(folder);
  for (int number = 0; number < kManyFiles; ++number) {
    const auto name = std::to_string(number);
    testing::writeFile(folder / name, name + "\n");
  }
}

void publish(const std::filesystem::path& file, const std::filesystem::path& at) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::copy_file(file, at, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

std::optional<std::string> EndToEndWorld::skipReason() {
  if (const char* missing = isolationMissing()) {
    return std::string("the end-to-end tests run only in a private namespace: ") + missing;
  }
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    if (!std::getenv(name)) {
      return std::string("no display: started without run-isolated --display (") + name +
             " is not set)";
    }
  }
  return std::nullopt;
}

EndToEndWorld::EndToEndWorld() {
  // Nothing here touches the home folder before it is covered: run-isolated covers it from the
  // start.
  if (const char* missing = isolationMissing()) {
    throw std::runtime_error(missing);
  }
  std::filesystem::create_directories(scratch() / "world");
  auto toolEnvironment = platform::withVariable(platform::currentEnvironment(), "TMPDIR",
                                                (scratch() / "world").string());
  tools_ = std::make_unique<ReleaseTools>(scratch() / "logs", toolEnvironment);

  // Both roots are compiled into the staged utilities that every bundle of the suite carries.
  pinnedIdentity_ = trustedIdentity("pinned");
  foreignIdentity_ = trustedIdentity("foreign");

  std::filesystem::create_directories(scratch() / "www");
  // Signed by the authority that run-isolated trusts for the whole run.
  nginx_ = std::make_unique<NginxServer>(scratch() / "www", scratch() / "nginx", "0",
                                         VARNELLO_E2E_SERVER_AUTHORITY);
  // After the trust: the views of the source and build trees that each case's home mounts again
  // are taken with the trust files already mounted inside them.
  home_ = std::make_unique<PrivateHome>(
      scratch() / "world",
      std::vector<std::filesystem::path>{VARNELLO_SOURCE_DIR, VARNELLO_BINARY_DIR});

  makeApps();
  makeReleases();
}

EndToEndWorld::~EndToEndWorld() {
  nginx_.reset();
}

void EndToEndWorld::makeApps() {
  const auto apps = scratch() / "apps";
  releaseApp_ = apps / "release/Varnello.app";
  olderApp_ = apps / "older/Varnello.app";
  newerApp_ = apps / "newer/Varnello.app";
  unloadableApp_ = apps / "unloadable/Varnello.app";
  otherApp_ = apps / "other/Varnello.app";
  manyFilesApp_ = apps / "many-files/Varnello.app";
  copyTargetApp(releaseApp_, kReleaseBuild, kResourceBytes, 1);
  copyTargetApp(olderApp_, kOlderBuild, kResourceBytes, 2);
  copyTargetApp(newerApp_, kNewerBuild, kResourceBytes, 3);
  // The release's build with other contents, so that only its cdhash tells it apart.
  copyTargetApp(otherApp_, kReleaseBuild, kResourceBytes, 4);
  copyTargetApp(manyFilesApp_, kReleaseBuild, kResourceBytes, 5);
  addSmallFiles(manyFilesApp_);
  copyTargetApp(unloadableApp_, kNewerBuild, kResourceBytes, 6);
  testing::writeLoaderFixture(unloadableApp_ / "Contents/MacOS/Varnello",
                              testing::LoaderFixture::libraryMissing);
  releaseCDHash_ = tools_->signApp(pinnedIdentity_, releaseApp_);
  for (const auto& app : {olderApp_, newerApp_, otherApp_, manyFilesApp_, unloadableApp_}) {
    tools_->signApp(pinnedIdentity_, app);
  }
}

void EndToEndWorld::makeReleases() {
  const auto packages = scratch() / "packages";
  std::filesystem::create_directories(packages);
  tools_->package(pinnedIdentity_, releaseApp_, packages / "release.pkg");
  ReleaseTools::packageElsewhere(foreignIdentity_, releaseApp_, packages / "foreign-team.pkg");
  tools_->package(pinnedIdentity_, otherApp_, packages / "other-app.pkg");
  tools_->package(pinnedIdentity_, manyFilesApp_, packages / "many-files.pkg");

  struct Kind {
    Installer kind;
    const char* name;
    const char* package;
    const char* urlPath;
  };
  const Kind kinds[] = {
      {Installer::release, "release", "release.pkg", "/r/Published.bin"},
      {Installer::slow, "slow", "release.pkg", "/slow/r/Published.bin"},
      {Installer::missing, "missing", "release.pkg", "/missing/Published.bin"},
      {Installer::redirected, "redirected", "release.pkg", "/redirect/r/Published.bin"},
      {Installer::longer, "longer", "release.pkg", "/long/r/Published.bin"},
      {Installer::dropped, "dropped", "release.pkg", "/drop/r/Published.bin"},
      {Installer::tampered, "tampered", "release.pkg", "/t/Published.bin"},
      {Installer::foreignTeam, "foreign-team", "foreign-team.pkg", "/f/Published.bin"},
      {Installer::otherApp, "other-app", "other-app.pkg", "/o/Published.bin"},
      {Installer::manyFiles, "many-files", "many-files.pkg", "/m/Published.bin"},
  };
  const auto www = scratch() / "www";
  // The release that the tool bundles, as the base of the bundles it refuses to lay out.
  std::optional<Release> accepted;
  for (const auto& kind : kinds) {
    const auto folder = scratch() / "releases" / kind.name;
    auto release =
        tools_->release(packages / kind.package, nginx_->url(kind.urlPath), kEmbeddedBytes, folder);
    // The manifest of a release that `bundle` refuses, planted into a bundle by hand so that the
    // installer's own refusal can be seen.
    std::optional<std::filesystem::path> planted;
    switch (kind.kind) {
      case Installer::release:
        publish(release.published, www / std::string(kind.urlPath).substr(1));
        accepted = release;
        break;
      case Installer::manyFiles:
        publish(release.published, www / std::string(kind.urlPath).substr(1));
        break;
      case Installer::foreignTeam:
        publish(release.published, www / std::string(kind.urlPath).substr(1));
        planted = release.manifest;
        break;
      case Installer::tampered: {
        auto tail = testing::readFile(release.published);
        tail[tail.size() / 2] = static_cast<char>(tail[tail.size() / 2] ^ 0x01);
        testing::writeFile(www / "t/Published.bin", tail);
        break;
      }
      case Installer::otherApp: {
        // A manifest that pins the release's app while the package holds the other one.
        publish(release.published, www / "o/Published.bin");
        auto json = nlohmann::json::parse(testing::readFile(release.manifest));
        json["installedAppCDHash"] = releaseCDHash_;
        planted = folder / "Pinned-to-release.json";
        testing::writeFile(*planted, json.dump(2));
        break;
      }
      default:
        break;  // Served from the release's own published file, or not at all.
    }
    const auto bundles = scratch() / "bundles" / kind.name;
    if (planted) {
      bundles_[kind.kind] = tools_->bundle(accepted.value(), bundles);
      plantRelease(bundles_[kind.kind], *planted, release.prefix);
    } else {
      bundles_[kind.kind] = tools_->bundle(release, bundles);
    }
    urlPaths_[kind.kind] = kind.urlPath;
  }
}

std::vector<std::string> EndToEndWorld::environment(const std::filesystem::path& temporary) const {
  auto environment = platform::currentEnvironment();
  // English texts whatever the machine's locale; the desktop registration and the desktop's
  // settings in the private home, never in a data or configuration home the machine names; no
  // desktop and no proxy but those a case names.
  std::erase_if(environment, [](const std::string& entry) {
    static const std::regex kProxy("(http|https|all|no)_proxy=", std::regex::icase);
    return entry.starts_with("LC_") || entry.starts_with("LANGUAGE=") ||
           entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
           entry.starts_with("XDG_CURRENT_DESKTOP=") || entry.starts_with("KDE_SESSION_VERSION=") ||
           std::regex_search(entry, kProxy, std::regex_constants::match_continuous);
  });
  environment = platform::withVariable(std::move(environment), "LANG", "C.UTF-8");
  environment = platform::withVariable(std::move(environment), "TMPDIR", temporary.string());
  environment = platform::withVariable(std::move(environment), "HOME", home_->path().string());
  // The namespace's display, with accessibility on so that the window can be read.
  environment = platform::withVariable(std::move(environment), "QT_QPA_PLATFORM", "xcb");
  return platform::withVariable(std::move(environment), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

}  // namespace varnello::e2e
