// The real installer bundle where its users are: inside Debian roots that hold only what a desktop
// brings (tests/support/debian-root), run by tests/support/in-root as the root's user, on the
// suite's display and session bus, against nginx on loopback. The release it installs holds the
// build's own app, which carries its libraries as the installer does, so what is opened must start
// in a root that has only the desktop's. Each case gets a home folder of its own.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_identity.h"
#include "e2e/desktop_settings.h"
#include "e2e/nginx_server.h"
#include "e2e/release_tools.h"
#include "e2e/squid_proxy.h"
#include "e2e/test_process.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kBuild = "2026.1";
constexpr const char* kUrlPath = "/r/Published.bin";
// The home and the bundle as the sandbox shows them (in-root --help).
constexpr const char* kHomeInside = "/home/user";
constexpr const char* kBundlesInside = "/media/installer";
constexpr auto kCaseLimit = 60s;

// Runs in the root's own shell: the installer, then the app it opened, found by the executable of
// its process (the sandbox's processes are the root's only ones), which is then ended. Each
// finding is one line of output.
constexpr const char* kInstallAndFindTheApp = R"sh(
"$1"
status=$?
echo "installer exited with $status"
tries=0
while [ "$tries" -lt 100 ]; do
  for exe in /proc/[0-9]*/exe; do
    if [ "$(readlink "$exe" 2>/dev/null)" = "$2" ]; then
      pid=${exe%/exe}
      pid=${pid#/proc/}
      echo "process $pid runs $2"
      kill "$pid"
      exit "$status"
    fi
  done
  tries=$((tries + 1))
  sleep 0.05
done
echo "no process runs $2"
exit "$status"
)sh";

// The file name of a bundle's executable, as its Info.plist names it.
std::string executableOf(const fs::path& bundle) {
  const auto name = infoPlistValue(bundle, "CFBundleExecutable");
  if (!name) {
    throw std::runtime_error("no CFBundleExecutable in " + bundle.string());
  }
  return *name;
}

fs::path madeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

// The release every case installs, served by nginx, and its installer bundle; made once.
class RootWorld {
 public:
  RootWorld()
      : tools_(scratch_ / "logs", platform::currentEnvironment()),
        nginx_(madeFolder(scratch_ / "www"),
               scratch_ / "nginx",
               "0",
               VARNELLO_E2E_SERVER_AUTHORITY) {
    const auto app = scratch_ / "app" / build::kTargetBundleFileName;
    copyTargetApp(app, kBuild, 1024 * 1024, 1);
    appExecutable_ = executableOf(app);
    const auto identity = trustedIdentity("pinned");
    tools_.signApp(identity, app);
    tools_.package(identity, app, scratch_ / "release.pkg");
    const auto release = tools_.release(scratch_ / "release.pkg", nginx_.url(kUrlPath), 64 * 1024,
                                        scratch_ / "release");
    fs::copy_file(release.published, madeFolder(scratch_ / "www/r") / "Published.bin");
    bundle_ = tools_.bundle(release, scratch_ / "bundle");
  }

  const fs::path& scratch() const { return scratch_.path(); }
  const fs::path& bundle() const { return bundle_; }
  // The file name of the app's executable, in its Contents/MacOS.
  const fs::path& appExecutable() const { return appExecutable_; }
  NginxServer& nginx() { return nginx_; }

 private:
  testing::TempDir scratch_;
  ReleaseTools tools_;
  NginxServer nginx_;
  fs::path appExecutable_;
  fs::path bundle_;
};

class RootWorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (!std::getenv(name)) {
        skipReason = std::string("no display: started without desktop-session --display (") + name +
                     " is not set)";
        return;
      }
    }
    try {
      world = std::make_unique<RootWorld>();
    } catch (const std::exception& error) {
      setUpFailure = error.what();
    }
  }
  void TearDown() override { world.reset(); }

  static inline std::optional<std::string> skipReason;
  static inline std::string setUpFailure;
  static inline std::unique_ptr<RootWorld> world;
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new RootWorldEnvironment);

// What one run in the root printed and how it ended.
struct RootRun {
  int status = -1;
  std::string output;

  bool says(const std::string& line) const {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
  }
};

// A case in the root of the suite its parameter names.
class InDebianRoot : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (RootWorldEnvironment::skipReason) {
      GTEST_SKIP() << *RootWorldEnvironment::skipReason;
    }
    root_ = fs::path(VARNELLO_DEBIAN_ROOTS) / GetParam();
    if (!fs::exists(root_ / "etc/debian_version")) {
      GTEST_SKIP() << "no " << GetParam() << " root in " << VARNELLO_DEBIAN_ROOTS
                   << ": the test debian_root_" << GetParam() << " makes it";
    }
    world_ = RootWorldEnvironment::world.get();
    ASSERT_TRUE(world_) << "setting up the release failed: " << RootWorldEnvironment::setUpFailure;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = world_->scratch() / "cases" /
              std::regex_replace(std::string(test->test_suite_name()) + "-" + test->name(),
                                 std::regex("[^A-Za-z0-9]"), "-");
    fs::create_directories(home());
  }

  fs::path home() const { return folder_ / "home"; }
  std::string installerInside() const {
    const auto& bundle = world_->bundle();
    return (fs::path(kBundlesInside) / bundle.filename() / "Contents/MacOS" / executableOf(bundle))
        .string();
  }
  std::string appExecutableInside() const {
    return (fs::path(kHomeInside) / "Applications" / build::kTargetBundleFileName /
            "Contents/MacOS" / world_->appExecutable())
        .string();
  }
  fs::path installedApp() const { return home() / "Applications" / build::kTargetBundleFileName; }

  // The desktop session as the test has it, in English (in-root hands on only what a desktop
  // gives a program).
  static std::vector<std::string> environment() {
    return platform::withVariable(platform::currentEnvironment(), "LANG", "C.UTF-8");
  }

  // Runs `command` in the root, with the case's home and the bundle, and with the root's trust
  // store trusting the server's authority where it has one.
  RootRun inRoot(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment) const {
    std::vector<std::string> arguments = {"--home", home().string(), "--bundle",
                                          world_->bundle().string()};
    if (fs::exists(root_ / "etc/ssl/certs")) {
      arguments.insert(arguments.end(),
                       {"--trust", (fs::path(VARNELLO_E2E_SERVER_AUTHORITY) / "ca.pem").string()});
    }
    arguments.insert(arguments.end(), {root_.string(), "--"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    const auto log = folder_ / "in-root.log";
    RootRun run;
    run.status = runToEnd(VARNELLO_IN_ROOT, arguments, {.environment = environment, .output = log},
                          kCaseLimit);
    run.output = testing::readFileIfPresent(log);
    return run;
  }
  RootRun installAndFindTheApp(const std::vector<std::string>& environment) const {
    return inRoot(
        {"/bin/sh", "-c", kInstallAndFindTheApp, "sh", installerInside(), appExecutableInside()},
        environment);
  }

  // The installation as a user finds it: the release's copy in place, known to the desktop, and
  // its process run from the installed copy.
  void expectInstalledAndOpened(const RootRun& run) const {
    EXPECT_TRUE(run.says("installer exited with 0")) << run.output;
    EXPECT_NE(run.output.find("runs " + appExecutableInside() + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kBuild);
    const std::string identifier(build::kTargetBundleIdentifier);
    EXPECT_TRUE(fs::exists(home() / ".local/share/applications" / (identifier + ".desktop")));
    const auto served = world_->nginx().requestsFor(kUrlPath);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.back().status, 200);
  }

  RootWorld* world_ = nullptr;
  fs::path root_;
  fs::path folder_;
};

std::string suiteName(const ::testing::TestParamInfo<const char*>& suite) {
  return suite.param;
}

class Installation : public InDebianRoot {};

TEST_P(Installation, InstallsAndOpensTheInstalledCopy) {
  const auto run = installAndFindTheApp(environment());
  EXPECT_EQ(run.status, 0) << run.output;
  expectInstalledAndOpened(run);
}

INSTANTIATE_TEST_SUITE_P(DebianRoot,
                         Installation,
                         ::testing::Values("bookworm", "trixie"),
                         suiteName);

// A user whose desktop names a proxy in GNOME's settings, which GIO reads through dconf.
class GnomeProxy : public InDebianRoot {};

TEST_P(GnomeProxy, DownloadsThroughTheProxyTheSettingsName) {
  SquidProxy proxy(folder_ / "squid");
  // The settings service writes the home of the sandbox, where the root's dconf reads them.
  auto environment = platform::withVariable(this->environment(), "HOME", home().string());
  std::erase_if(environment,
                [](const std::string& entry) { return entry.starts_with("XDG_CONFIG_HOME="); });
  const DconfService dconf(environment);
  const auto run = installAndFindTheApp(onGnome(environment, manualProxy(proxy.address())));
  EXPECT_EQ(run.status, 0) << run.output;
  expectInstalledAndOpened(run);
  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  const auto server = world_->nginx().url("");
  EXPECT_EQ(proxied[0].target, server.substr(server.find("//") + 2));
  EXPECT_EQ(proxied[0].status, 200);
}

INSTANTIATE_TEST_SUITE_P(DebianRoot, GnomeProxy, ::testing::Values("trixie"), suiteName);

// A system older than the C library the bundle needs: one line that names the floor, status 1,
// and nothing installed.
class GlibcFloor : public InDebianRoot {};

TEST_P(GlibcFloor, SaysSoInOneLineAndExitsWith1) {
  const auto run = inRoot({installerInside()}, environment());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("glibc 2.36"), std::string::npos) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_FALSE(fs::exists(home() / "Applications"));
}

INSTANTIATE_TEST_SUITE_P(DebianRoot, GlibcFloor, ::testing::Values("bullseye"), suiteName);

}  // namespace
}  // namespace varnello::e2e
