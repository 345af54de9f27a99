// The real installer bundle, started as its own process on a test display, with the real package
// and code-signing utilities, against nginx on loopback; no fake between the window and the
// server. Each case gets a home folder and a temporary folder of its own; the window is read
// through the accessibility bus and closed through the window system.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "build_identity.h"
#include "e2e/desktop_settings.h"
#include "e2e/end_to_end_world.h"
#include "e2e/installer_window.h"
#include "e2e/squid_proxy.h"
#include "e2e/test_process.h"
#include "manifest/bootstrap_failure.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/files.h"

namespace varnello::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How many processes run an executable inside `folder`.
int countProcessesUnder(const fs::path& folder) {
  return static_cast<int>(processesUnder(folder).size());
}

// Whether a process runs from `bundle`, waiting a little for one to appear.
bool runningFrom(const fs::path& bundle) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (countProcessesUnder(bundle) > 0) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool anyEntry(const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// Whether the window shows a download with its first megabyte received.
bool downloadUnderWay(const WindowState& state) {
  static const std::regex kFigures("([0-9]+) MB of ([0-9]+) MB");
  for (const auto& line : state.status) {
    std::smatch figures;
    if (std::regex_match(line, figures, kFigures) && std::stoi(figures[1]) > 0) {
      return true;
    }
  }
  return false;
}

void install(const fs::path& app, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::copy(app, at, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The world is made once for the whole run, before the first case, and taken down after the last.
class WorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (skipReason = EndToEndWorld::skipReason(); skipReason) {
      return;
    }
    try {
      world = std::make_unique<EndToEndWorld>();
    } catch (const std::exception& error) {
      setUpFailure = error.what();
    }
  }
  void TearDown() override { world.reset(); }

  static inline std::optional<std::string> skipReason;
  static inline std::string setUpFailure;
  static inline std::unique_ptr<EndToEndWorld> world;
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WorldEnvironment::skipReason) {
      GTEST_SKIP() << *WorldEnvironment::skipReason;
    }
    world_ = WorldEnvironment::world.get();
    ASSERT_TRUE(world_) << "setting up the end-to-end world failed: "
                        << WorldEnvironment::setUpFailure;
    const auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ =
        world_->scratch() / "cases" / std::regex_replace(name, std::regex("[^A-Za-z0-9]"), "-");
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "tmp");
    world_->home().use(folder_ / "home");
  }

  void TearDown() override {
    installer_.reset();
    if (world_) {
      std::error_code ignored;
      fs::permissions(applications(), fs::perms::owner_all, fs::perm_options::add, ignored);
      endProcessesUnder(applications());
      endProcessesUnder(world_->scratch() / "running");
    }
  }

  InstallerWindow& start(Installer kind) { return start(kind, environment()); }
  InstallerWindow& start(Installer kind, const std::vector<std::string>& environment) {
    installer_ = std::make_unique<InstallerWindow>(world_->bundle(kind), environment,
                                                   folder_ / "installer.log");
    return *installer_;
  }
  std::vector<std::string> environment() const { return world_->environment(folder_ / "tmp"); }

  fs::path applications() const { return world_->home().path() / "Applications"; }
  fs::path installedApp() const { return applications() / "Varnello.app"; }

  // Folders the installer made for itself and should have removed.
  bool stagingLeft() const { return anyEntry(folder_ / "tmp", "varnello-installer-"); }
  bool expansionLeft() const { return anyEntry(applications(), ".varnello-"); }

  // The code-signing utility's verdict on `bundle` under the requirement pinned to the release.
  int verifyPinned(const fs::path& bundle) const {
    const std::string requirement =
        "identifier \"" + std::string(build::kTargetBundleIdentifier) +
        "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
        std::string(build::kTeamIdentifier) +
        "\" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and cdhash H\"" +
        world_->releaseCDHash() + "\"";
    return runToEnd(stagedUtility(build::kCodeSigningUtilityPath).string(),
                    {"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()},
                    {.environment = environment(), .output = folder_ / "codesign.log"});
  }

  std::size_t requestCount() const { return world_->nginx().requests().size(); }
  std::size_t requestsFor(Installer kind) const {
    return world_->nginx().requestsFor(world_->urlPath(kind)).size();
  }

  EndToEndWorld* world_ = nullptr;
  fs::path folder_;
  std::unique_ptr<InstallerWindow> installer_;
};

std::string message(BootstrapFailure failure) {
  return errorDescription(failure);
}

TEST_F(EndToEnd, FreshInstallationPlacesStartsAndQuitsThenASecondRunReusesTheCopy) {
  const auto before = requestCount();
  // A file for TLS secrets named in the environment: the download writes none to it, and the
  // app gets the variable as the installer did.
  const auto keyLog = folder_ / "keys.log";
  auto& first = start(Installer::release,
                      platform::withVariable(environment(), "SSLKEYLOGFILE", keyLog.string()));
  ASSERT_EQ(first.waitForExit(120s), 0);

  EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kReleaseBuild);
  EXPECT_EQ(verifyPinned(installedApp()), 0);
  EXPECT_TRUE(runningFrom(installedApp()));
  EXPECT_FALSE(fs::exists(keyLog));
  const auto apps = processesUnder(installedApp());
  ASSERT_EQ(apps.size(), 1u);
  const auto appEnvironment =
      testing::readFileIfPresent("/proc/" + std::to_string(apps.front()) + "/environ");
  EXPECT_NE(appEnvironment.find(std::string("SSLKEYLOGFILE=") + keyLog.string() + '\0'),
            std::string::npos);
  EXPECT_FALSE(stagingLeft());
  EXPECT_FALSE(expansionLeft());
  // Opened, the app is known to the desktop of the user's own home, with its icon.
  const auto data = installedApp().parent_path().parent_path() / ".local/share";
  const std::string identifier(build::kTargetBundleIdentifier);
  const auto entry = testing::readFileIfPresent(data / "applications" / (identifier + ".desktop"));
  EXPECT_NE(entry.find("\nTryExec=" + (installedApp() / "Contents/MacOS/Varnello").string() + "\n"),
            std::string::npos)
      << entry;
  EXPECT_TRUE(fs::exists(data / "icons/hicolor/256x256/apps" / (identifier + ".png")));
  const auto served = world_->nginx().requests();
  ASSERT_EQ(served.size(), before + 1);
  EXPECT_EQ(served.back().path, world_->urlPath(Installer::release));
  EXPECT_EQ(served.back().status, 200);

  // Second run, with the app no longer running: found, opened, and nothing asked of the server.
  endProcessesUnder(installedApp());
  ASSERT_EQ(countProcessesUnder(installedApp()), 0);
  auto& second = start(Installer::release);
  ASSERT_EQ(second.waitForExit(120s), 0);
  EXPECT_TRUE(runningFrom(installedApp()));
  EXPECT_EQ(requestCount(), before + 1);
  EXPECT_FALSE(stagingLeft());
}

// A tmpfs over `folder` in this namespace while it lives: the folder's contents are out of reach,
// as a build tree is on a user's machine.
class HiddenFolder {
 public:
  explicit HiddenFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
        0) {
      throw std::runtime_error("mount a tmpfs over " + folder_.string() + ": " +
                               std::strerror(errno));
    }
  }
  ~HiddenFolder() { ::umount2(folder_.c_str(), MNT_DETACH); }
  HiddenFolder(const HiddenFolder&) = delete;
  HiddenFolder& operator=(const HiddenFolder&) = delete;

 private:
  fs::path folder_;
};

TEST_F(EndToEnd, ABundleMovedAwayInstallsWithTheBuildTreeHidden) {
  const auto moved = folder_ / "elsewhere" / build::kInstallerBundleName;
  fs::create_directories(moved.parent_path());
  fs::copy(world_->bundle(Installer::release), moved,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  {
    const HiddenFolder hidden(VARNELLO_BINARY_DIR);
    ASSERT_TRUE(fs::is_empty(VARNELLO_BINARY_DIR));
    installer_ = std::make_unique<InstallerWindow>(moved, environment(), folder_ / "installer.log");
    ASSERT_EQ(installer_->waitForExit(120s), 0);
    EXPECT_TRUE(runningFrom(installedApp()));
  }
  EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kReleaseBuild);
  EXPECT_EQ(verifyPinned(installedApp()), 0);
}

// What is at the destination before the run, and how the run treats it.
struct InstalledItemCase {
  const char* name;
  std::function<void(const fs::path& destination, EndToEndWorld& world)> prepare;
  // The failure shown, or nothing when the run ends with the app opened.
  std::optional<BootstrapFailure> failure;
  // The build in place afterwards (nothing for the foreign item), and whether it was downloaded.
  std::optional<std::string> buildAfter;
  bool downloads;
};

void PrintTo(const InstalledItemCase& item, std::ostream* out) {
  *out << item.name;
}

class InstalledItem : public EndToEnd, public ::testing::WithParamInterface<InstalledItemCase> {};

TEST_P(InstalledItem, IsReplacedReusedOrLeftAlone) {
  const auto& item = GetParam();
  item.prepare(installedApp(), *world_);
  const auto foreignMarker = installedApp() / "Contents/marker.txt";
  const auto requestsBefore = requestsFor(Installer::release);

  auto& installer = start(Installer::release);
  if (item.failure) {
    installer.waitForFailure(message(*item.failure), 120s);
    if (item.buildAfter) {
      EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), item.buildAfter);
    } else {
      EXPECT_TRUE(fs::exists(foreignMarker));
      EXPECT_EQ(testing::readFile(foreignMarker), "not the app\n");
    }
    EXPECT_EQ(countProcessesUnder(installedApp()), 0);
    installer.close();
    EXPECT_TRUE(installer.waitForExit(30s).has_value());
    EXPECT_FALSE(stagingLeft());
  } else {
    ASSERT_EQ(installer.waitForExit(120s), 0);
    EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), item.buildAfter);
    EXPECT_TRUE(runningFrom(installedApp()));
    EXPECT_FALSE(stagingLeft());
  }
  EXPECT_FALSE(expansionLeft());
  EXPECT_EQ(requestsFor(Installer::release) - requestsBefore, item.downloads ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd,
    InstalledItem,
    ::testing::Values(InstalledItemCase{"OlderTrustedBuildIsReplaced",
                                        [](const fs::path& at, EndToEndWorld& world) {
                                          install(world.olderApp(), at);
                                        },
                                        std::nullopt, kReleaseBuild, true},
                      InstalledItemCase{"NewerTrustedBuildIsReused",
                                        [](const fs::path& at, EndToEndWorld& world) {
                                          install(world.newerApp(), at);
                                        },
                                        std::nullopt, kNewerBuild, false},
                      // Only a program without the rights to ignore the folder's mode sees this
                      // (run-isolated leaves the suite none).
                      InstalledItemCase{"ReadOnlyFolderFailsTheInstallationAndKeepsTheOldCopy",
                                        [](const fs::path& at, EndToEndWorld& world) {
                                          install(world.olderApp(), at);
                                          fs::permissions(
                                              at.parent_path(),
                                              fs::perms::owner_read | fs::perms::owner_exec);
                                        },
                                        BootstrapFailure::installation, kOlderBuild, true},
                      // Reused, then refused by the dynamic loader: the failure, not an exit
                      // as if the app had opened.
                      InstalledItemCase{"NewerBuildThatCannotLoadIsTheLaunchFailure",
                                        [](const fs::path& at, EndToEndWorld& world) {
                                          install(world.unloadableApp(), at);
                                        },
                                        BootstrapFailure::launch, kNewerBuild, false},
                      InstalledItemCase{"ForeignItemIsAConflictAndStaysUntouched",
                                        [](const fs::path& at, EndToEndWorld&) {
                                          testing::writeFile(at / "Contents/marker.txt",
                                                             "not the app\n");
                                        },
                                        BootstrapFailure::appConflict, std::nullopt, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A run that fails before anything is placed: the message, Retry, and nothing left behind.
struct FailedRunCase {
  const char* name;
  Installer installer;
  BootstrapFailure failure;
  // A failure while installing keeps the verified package for Retry until the window closes.
  bool keepsPackageForRetry = false;
};

void PrintTo(const FailedRunCase& run, std::ostream* out) {
  *out << run.name;
}

class FailedRun : public EndToEnd, public ::testing::WithParamInterface<FailedRunCase> {};

TEST_P(FailedRun, ShowsItsMessageAndLeavesNothingBehind) {
  const auto& run = GetParam();
  auto& installer = start(run.installer);
  installer.waitForFailure(message(run.failure), 120s);
  EXPECT_FALSE(fs::exists(installedApp()));
  EXPECT_EQ(stagingLeft(), run.keepsPackageForRetry);
  EXPECT_FALSE(expansionLeft());
  EXPECT_EQ(countProcessesUnder(applications()), 0);
  installer.close();
  EXPECT_TRUE(installer.waitForExit(30s).has_value());
  EXPECT_FALSE(stagingLeft());
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd,
    FailedRun,
    ::testing::Values(
        FailedRunCase{"NotFound", Installer::missing, BootstrapFailure::download},
        FailedRunCase{"Redirect", Installer::redirected, BootstrapFailure::download},
        FailedRunCase{"OneByteMore", Installer::longer, BootstrapFailure::size},
        FailedRunCase{"ConnectionDropped", Installer::dropped, BootstrapFailure::download},
        FailedRunCase{"TailChangedByOneByte", Installer::tampered, BootstrapFailure::checksum},
        FailedRunCase{"PackageOfAnotherTeam", Installer::foreignTeam, BootstrapFailure::signature},
        FailedRunCase{"AppWithAnotherCDHash", Installer::otherApp, BootstrapFailure::signature,
                      true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EndToEnd, RunningTargetAppWithoutAReusableCopyIsRefused) {
  const auto elsewhere = world_->scratch() / "running" / "Varnello.app";
  if (!fs::exists(elsewhere)) {
    install(world_->releaseApp(), elsewhere);
  }
  TestProcess app(bundleExecutable(elsewhere), {},
                  {.environment = world_->environment(world_->scratch() / "running"),
                   .output = world_->scratch() / "running.log"});
  ASSERT_TRUE(runningFrom(elsewhere));

  auto& installer = start(Installer::release);
  installer.waitForFailure(message(BootstrapFailure::appRunning), 120s);
  EXPECT_FALSE(fs::exists(installedApp()));
  EXPECT_FALSE(stagingLeft());
  installer.close();
  EXPECT_TRUE(installer.waitForExit(30s).has_value());
  app.stop(SIGTERM);
}

TEST_F(EndToEnd, RetryAfterAFailedInstallationInstallsWithoutASecondDownload) {
  testing::writeFile(installedApp() / "Contents/marker.txt", "not the app\n");
  const auto requestsBefore = requestsFor(Installer::release);
  auto& installer = start(Installer::release);
  installer.waitForFailure(message(BootstrapFailure::appConflict), 120s);
  // The failure came while installing, so the verified package waits for Retry.
  EXPECT_TRUE(stagingLeft());

  fs::remove_all(installedApp());
  installer.press("Retry");
  ASSERT_EQ(installer.waitForExit(120s), 0);
  EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kReleaseBuild);
  EXPECT_TRUE(runningFrom(installedApp()));
  EXPECT_FALSE(stagingLeft());
  EXPECT_EQ(requestsFor(Installer::release) - requestsBefore, 1u);
}

TEST_F(EndToEnd, ClosingTheWindowDuringTheDownloadCancelsTheRunAndQuits) {
  auto& installer = start(Installer::slow);
  installer.waitUntil(downloadUnderWay);
  EXPECT_TRUE(stagingLeft());
  installer.close();
  ASSERT_TRUE(installer.waitForExit(30s).has_value());
  EXPECT_FALSE(stagingLeft());
  EXPECT_FALSE(fs::exists(installedApp()));
  EXPECT_EQ(countProcessesUnder(applications()), 0);
}

// A logout, `kill` or Ctrl+C in a terminal while the package downloads: the installer ends as
// closing its window ends it, with nothing of its own left behind.
class QuitSignal : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, DuringTheDownloadCancelsTheRunCleansUpAndQuits) {
  auto& installer = start(Installer::slow);
  installer.waitUntil(downloadUnderWay);
  ASSERT_TRUE(stagingLeft());
  ASSERT_EQ(::kill(installer.pid(), GetParam()), 0);
  EXPECT_EQ(installer.waitForExit(30s), 0);
  EXPECT_FALSE(stagingLeft());
  EXPECT_FALSE(expansionLeft());
  EXPECT_FALSE(fs::exists(installedApp()));
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         QuitSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGTERM  ? "Terminate"
                                              : param.param == SIGINT ? "Interrupt"
                                                                      : "HangUp");
                         });

// A process that the case did not start, held through a process descriptor, so that no later
// process can take its place under the same number; killed when the case ends, should it live.
class HeldProcess {
 public:
  explicit HeldProcess(pid_t pid)
      : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~HeldProcess() { signal(SIGKILL); }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  // False once the process has ended (or was gone before it could be held).
  bool signal(int number) const {
    return fd_.get() >= 0 && ::syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0) == 0;
  }
  bool endsWithin(std::chrono::milliseconds limit) const {
    pollfd ended{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return fd_.get() < 0 || ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
  }
  // Stops it, and returns once it is stopped; false when it ends first.
  bool hold() const {
    if (!signal(SIGSTOP)) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!endsWithin(0ms) && std::chrono::steady_clock::now() < deadline) {
      const auto stat = testing::readFileIfPresent("/proc/" + std::to_string(pid_) + "/stat");
      if (const auto afterName = stat.rfind(") ");
          afterName != std::string::npos && stat.compare(afterName + 2, 1, "T") == 0) {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Lets it run for a moment, and holds it again.
  bool step() const {
    signal(SIGCONT);
    std::this_thread::sleep_for(1ms);
    return hold();
  }

 private:
  pid_t pid_;
  platform::UniqueFd fd_;
};

// Every item under `folder` with its size: what has been written there.
std::map<std::string, std::uintmax_t> itemsUnder(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::error_code noSize;
    const auto size = entry.is_regular_file() ? entry.file_size(noSize) : 0;
    items[entry.path().string()] = noSize ? 0 : size;
  }
  return items;
}

// A tool that outlived its installer went on writing into the Applications folder. The expansion
// is caught as its tool starts and held still, so that it is surely under way when the installer
// is killed; stopped, it could never end by itself. The tool stops itself as it starts (a library
// preloaded into what the installer runs): looked for from outside, a loaded machine could let it
// run through before the case saw it.
TEST_F(EndToEnd, KillingTheInstallerMidExpansionEndsItsToolAndTheNextRunCleansUp) {
  auto& installer =
      start(Installer::manyFiles,
            platform::withVariable(environment(), "LD_PRELOAD", VARNELLO_E2E_HOLD_EXPANSION));
  std::optional<pid_t> found;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!(found = childWithArgument(installer.pid(), "--expand-full")) &&
         installer.waitForExit(0ms) == std::nullopt &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(found) << "the installer started no expansion";
  // Held at once, then let on a moment at a time until it has written a part of the app.
  const HeldProcess tool(*found);
  const auto expansionUnderWay = [this] { return itemsUnder(applications()).size() > 100; };
  ASSERT_TRUE(tool.hold()) << "the expansion ended before it could be held";
  while (!expansionUnderWay()) {
    ASSERT_TRUE(tool.step()) << "the expansion ended before it could be held";
  }
  const auto written = itemsUnder(applications());

  ASSERT_EQ(::kill(installer.pid(), SIGKILL), 0);
  EXPECT_EQ(installer.waitForExit(30s), 128 + SIGKILL);
  EXPECT_TRUE(tool.endsWithin(5s)) << "the expansion tool outlived the installer";
  // A tool that still lives is let on, to see what it would do.
  tool.signal(SIGCONT);
  tool.endsWithin(60s);
  const auto after = itemsUnder(applications());
  EXPECT_TRUE(after == written) << "the expansion went on writing: " << written.size()
                                << " items when the installer was killed, " << after.size()
                                << " afterwards";
  EXPECT_TRUE(stagingLeft());

  // The next run removes what the killed one left and installs.
  auto& next = start(Installer::release);
  ASSERT_EQ(next.waitForExit(120s), 0);
  EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kReleaseBuild);
  EXPECT_EQ(verifyPinned(installedApp()), 0);
  EXPECT_TRUE(runningFrom(installedApp()));
  EXPECT_FALSE(stagingLeft());
  EXPECT_FALSE(expansionLeft());
}

// Users whose network is reached through a proxy: the installer finds it as the desktop does,
// from the environment, from GNOME's settings (one proxy, or a PAC file) in the session bus of
// the suite, or from Plasma's file in the case's home.
struct ProxyCase {
  const char* name;
  // Names `proxy` ("127.0.0.1:<port>") to the installer, given its environment, its folder (whose
  // home/ is the case's home) and the server ("127.0.0.1:<port>").
  std::function<std::vector<std::string>(std::vector<std::string> environment,
                                         const std::string& proxy,
                                         const fs::path& folder,
                                         const std::string& server)>
      nameProxy;
  bool throughTheProxy;
};

void PrintTo(const ProxyCase& proxy, std::ostream* out) {
  *out << proxy.name;
}

class ProxiedRun : public EndToEnd, public ::testing::WithParamInterface<ProxyCase> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (world_ && !IsSkipped()) {
      dconf_ = std::make_unique<DconfService>(environment());
    }
  }

  void TearDown() override {
    if (dconf_) {
      gsettings({"reset-recursively", "org.gnome.system.proxy"}, environment());
      dconf_.reset();
    }
    EndToEnd::TearDown();
  }

  std::unique_ptr<DconfService> dconf_;
};

TEST_P(ProxiedRun, DownloadsThroughTheProxyTheDesktopNames) {
  SquidProxy proxy(folder_ / "squid");
  const auto& run = GetParam();
  const auto server = world_->nginx().url("");
  const auto serverAddress = server.substr(server.find("//") + 2);
  auto& installer = start(Installer::release,
                          run.nameProxy(environment(), proxy.address(), folder_, serverAddress));
  ASSERT_EQ(installer.waitForExit(120s), 0);
  EXPECT_EQ(infoPlistValue(installedApp(), "CFBundleVersion"), kReleaseBuild);
  const auto served = world_->nginx().requestsFor(world_->urlPath(Installer::release));
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.back().status, 200);
  const auto proxied = proxy.requests();
  if (run.throughTheProxy) {
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].method, "CONNECT");
    EXPECT_EQ(proxied[0].target, serverAddress);
    EXPECT_EQ(proxied[0].status, 200);
  } else {
    EXPECT_TRUE(proxied.empty());
  }
}

// Plasma's settings for `proxy` as its one HTTPS proxy, written as Plasma 5 and 6 write them
// (the port after a space), in the home of the case's `folder`.
void plasmaProxy(const fs::path& folder, const std::string& proxy) {
  const auto colon = proxy.rfind(':');
  testing::writeFile(folder / "home/.config/kioslaverc",
                     "[Proxy Settings]\nNoProxyFor=\nProxyType=1\nReversedException=false\n"
                     "httpsProxy=http://" +
                         proxy.substr(0, colon) + " " + proxy.substr(colon + 1) + "\n");
}

using Environment = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    EndToEnd,
    ProxiedRun,
    ::testing::Values(
        ProxyCase{"EnvironmentVariable",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path&,
                     const std::string&) {
                    return platform::withVariable(std::move(environment), "https_proxy",
                                                  "http://" + proxy);
                  },
                  true},
        ProxyCase{"NoProxyNamesTheHost",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path&,
                     const std::string&) {
                    environment = platform::withVariable(std::move(environment), "https_proxy",
                                                         "http://" + proxy);
                    return platform::withVariable(std::move(environment), "no_proxy", "127.0.0.1");
                  },
                  false},
        ProxyCase{"NoProxyNamesTheHostAndPort",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path&,
                     const std::string& server) {
                    environment = platform::withVariable(std::move(environment), "https_proxy",
                                                         "http://" + proxy);
                    return platform::withVariable(std::move(environment), "no_proxy",
                                                  "localhost," + server);
                  },
                  false},
        ProxyCase{
            "DesktopSettings",
            [](Environment environment,
               const std::string& proxy,
               const fs::path&,
               const std::string&) { return onGnome(std::move(environment), manualProxy(proxy)); },
            true},
        ProxyCase{"DesktopPacFile",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path& folder,
                     const std::string&) {
                    const auto pac = folder / "proxy.pac";
                    testing::writeFile(pac,
                                       "function FindProxyForURL(url, host) {\n"
                                       "  return \"PROXY " +
                                           proxy + "; DIRECT\";\n}\n");
                    return onGnome(
                        std::move(environment),
                        {{"org.gnome.system.proxy", "ignore-hosts", "[]"},
                         {"org.gnome.system.proxy", "autoconfig-url", "file://" + pac.string()},
                         {"org.gnome.system.proxy", "mode", "auto"}});
                  },
                  true},
        // Linux Mint's desktop keeps its proxy in GNOME's settings without calling itself GNOME.
        ProxyCase{"CinnamonDesktopSettings",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path&,
                     const std::string&) {
                    return onDesktop("X-Cinnamon", std::move(environment), manualProxy(proxy));
                  },
                  true},
        ProxyCase{"Plasma6DesktopSettings",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path& folder,
                     const std::string&) {
                    plasmaProxy(folder, proxy);
                    environment =
                        platform::withVariable(std::move(environment), "KDE_SESSION_VERSION", "6");
                    return platform::withVariable(std::move(environment), "XDG_CURRENT_DESKTOP",
                                                  "KDE");
                  },
                  true},
        // Xfce keeps no proxy settings: the environment's serves, and GNOME's settings, which
        // name a proxy that is not there, are not read.
        ProxyCase{"XfceEnvironmentVariable",
                  [](Environment environment,
                     const std::string& proxy,
                     const fs::path&,
                     const std::string&) {
                    environment =
                        onDesktop("XFCE", std::move(environment), manualProxy("127.0.0.1:1"));
                    return platform::withVariable(std::move(environment), "https_proxy",
                                                  "http://" + proxy);
                  },
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EndToEnd, AProxyThatRefusesOrAsksForCredentialsFailsTheDownloadAndGetsNone) {
  SquidProxy asking(folder_ / "squid", /*asksForCredentials=*/true);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a proxy that is not there" : "a proxy that asks for a login");
    const auto before = requestsFor(Installer::release);
    // Nothing listens on port 1: the connection is refused.
    const auto address = refused ? std::string("127.0.0.1:1") : asking.address();
    // Credentials in the proxy's URL are never sent.
    auto& installer = start(
        Installer::release,
        platform::withVariable(environment(), "https_proxy", "http://user:secret@" + address));
    installer.waitForFailure(message(BootstrapFailure::download), 60s);
    installer.close();
    EXPECT_TRUE(installer.waitForExit(30s).has_value());
    EXPECT_EQ(requestsFor(Installer::release), before);
  }
  const auto proxied = asking.requests();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  EXPECT_EQ(proxied[0].status, 407);
  EXPECT_EQ(proxied[0].requestHeaders.find("Authorization"), std::string::npos)
      << proxied[0].requestHeaders;
  EXPECT_FALSE(fs::exists(installedApp()));
}

TEST_F(EndToEnd, ReleaseCheckDownloadsThroughTheProxyTheInstallerTakesAndSaysWhich) {
  SquidProxy proxy(folder_ / "squid");
  const auto resources = world_->bundle(Installer::release) / "Contents/Resources";
  std::vector<std::string> arguments = {"check", "--manifest",
                                        (resources / "Payload.json").string()};
  if (fs::exists(resources / "PackageBase.bin")) {
    arguments.insert(arguments.end(), {"--prefix", (resources / "PackageBase.bin").string()});
  }
  const auto check = [&](const std::string& variable) {
    const auto log = folder_ / ("check-" + variable + ".log");
    const int status = runToEnd(VARNELLO_RELEASE_TOOL, arguments,
                                {.environment = platform::withVariable(environment(), variable,
                                                                       "http://" + proxy.address()),
                                 .output = log});
    const auto output = testing::readFileIfPresent(log);
    EXPECT_EQ(status, 0) << output;
    return output;
  };
  // On a desktop that keeps no proxy settings, as the installer decides there.
  const auto throughHttps = check("https_proxy");
  EXPECT_NE(throughHttps.find("\nproxy: http://" + proxy.address() + " (https_proxy)\n"),
            std::string::npos)
      << throughHttps;
  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  EXPECT_EQ(proxied[0].status, 200);
  // http_proxy serves plain HTTP alone, for the transfer library as for the installer.
  const auto throughHttp = check("http_proxy");
  EXPECT_NE(throughHttp.find("\nproxy: direct\n"), std::string::npos) << throughHttp;
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace varnello::e2e
