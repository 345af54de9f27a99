// The lookup as the installer and the release check run it, with the real proxy helper: GNOME's
// settings through GSettings (its keyfile backend, which needs no session bus), Plasma's file,
// PAC files run by libproxy, and the environment.
#include "download/proxy_lookup.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <time.h>

#include "download/proxy_test_support.h"
#include "platform/error_domains.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::URLError;

constexpr const char* kLoopbackURL = "https://127.0.0.1:18441/Varnello.bin";
constexpr const char* kRemoteURL = "https://downloads.example.com/Varnello.bin";

// A PAC file that names a proxy for every host, and one whose script never ends.
constexpr const char* kNamingPac =
    "function FindProxyForURL(url, host) { return \"PROXY 10.0.0.1:3128; DIRECT\"; }\n";
constexpr const char* kEndlessPac = "function FindProxyForURL(url, host) { while (true) {} }\n";

class ProxyLookupTest : public ::testing::Test {
 protected:
  ProxyLookupTest() {
    testing::writeFile(dir / "naming.pac", kNamingPac);
    testing::writeFile(dir / "endless.pac", kEndlessPac);
  }

  // GNOME's settings as GSettings' keyfile backend keeps them, for the helper to read.
  void setGnomeSettings(const std::string& keyfile) {
    testing::writeFile(dir / "config/glib-2.0/settings/keyfile", keyfile);
  }
  void setPlasmaSettings(const std::string& kioslaverc) {
    testing::writeFile(dir / "config/kioslaverc", kioslaverc);
  }

  // A desktop's environment: its name, and its settings in the test's folder.
  std::vector<std::string> desktop(const std::string& name,
                                   std::vector<std::string> more = {}) const {
    std::vector<std::string> environment = {
        "XDG_CURRENT_DESKTOP=" + name, "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "GSETTINGS_BACKEND=keyfile", "HOME=" + dir.path().string()};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }

  ProxyChoice lookUp(const std::string& url,
                     std::vector<std::string> environment,
                     std::chrono::milliseconds limit = 10s) const {
    return ProxyLookup(url, {.helper = VARNELLO_PROXY_HELPER_PROGRAM,
                             .environment = std::move(environment)})
        .run(limit);
  }

  std::string pacURL(const char* name) const { return "file://" + (dir / name).string(); }

  testing::TempDir dir;
};

std::string gnomeManual(const std::string& ignoreHosts) {
  return "[system/proxy]\nmode='manual'\nignore-hosts=" + ignoreHosts +
         "\n[system/proxy/https]\nhost='127.0.0.1'\nport=3128\n";
}

TEST_F(ProxyLookupTest, EachDesktopsSettingsDecideWhereItKeepsThemAndTheEnvironmentElsewhere) {
  const struct {
    const char* name;
    std::string desktop;
    std::string gnome;   // keyfile; empty: none
    std::string plasma;  // kioslaverc; empty: none
    std::vector<std::string> variables;
    const char* url;
    ProxyChoice chosen;
  } cases[] = {
      {"GNOME",
       "ubuntu:GNOME",
       gnomeManual("@as []"),
       "",
       {},
       kLoopbackURL,
       {"http://127.0.0.1:3128", "GNOME's proxy settings"}},
      // GIO reads GNOME's settings only where the desktop calls itself GNOME.
      {"Cinnamon",
       "X-Cinnamon",
       gnomeManual("@as []"),
       "",
       {},
       kLoopbackURL,
       {"http://127.0.0.1:3128", "GNOME's proxy settings"}},
      {"MATE",
       "MATE",
       gnomeManual("@as []"),
       "",
       {},
       kLoopbackURL,
       {"http://127.0.0.1:3128", "GNOME's proxy settings"}},
      {"GNOME's default ignore-hosts send loopback direct",
       "GNOME",
       gnomeManual("['localhost', '127.0.0.0/8', '::1']"),
       "",
       {"https_proxy=http://env:1"},
       kLoopbackURL,
       {"", "GNOME's proxy settings"}},
      {"GNOME without a proxy leaves it to the environment",
       "GNOME",
       "[system/proxy]\nmode='none'\n",
       "",
       {"https_proxy=http://env:1"},
       kRemoteURL,
       {"http://env:1", "https_proxy"}},
      {"GNOME's PAC file",
       "Unity",
       "[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" + pacURL("naming.pac") +
           "'\n",
       "",
       {},
       kRemoteURL,
       {"http://10.0.0.1:3128", "GNOME's PAC file"}},
      {"Plasma",
       "KDE",
       "",
       "[Proxy Settings]\nProxyType=1\nhttpsProxy=http://127.0.0.1 3128\nNoProxyFor=localhost\n",
       {},
       kLoopbackURL,
       {"http://127.0.0.1:3128", "Plasma's proxy settings"}},
      {"Plasma's PAC file",
       "KDE",
       "",
       "[Proxy Settings]\nProxyType=2\nProxy Config Script=" + pacURL("naming.pac") + "\n",
       {},
       kRemoteURL,
       {"http://10.0.0.1:3128", "Plasma's PAC file"}},
      {"Xfce passes over GNOME's settings",
       "XFCE",
       gnomeManual("@as []"),
       "",
       {"https_proxy=http://env:1"},
       kLoopbackURL,
       {"http://env:1", "https_proxy"}},
      {"Xfce: http_proxy serves no HTTPS URL",
       "XFCE",
       "",
       "",
       {"http_proxy=http://env:1"},
       kLoopbackURL,
       {}},
      {"Xfce: no_proxy with the host's port",
       "XFCE",
       "",
       "",
       {"https_proxy=http://env:1", "no_proxy=127.0.0.1:18441"},
       kLoopbackURL,
       {"", "no_proxy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "config");
    if (!c.gnome.empty()) {
      setGnomeSettings(c.gnome);
    }
    if (!c.plasma.empty()) {
      setPlasmaSettings(c.plasma);
    }
    EXPECT_EQ(lookUp(c.url, desktop(c.desktop, c.variables)), c.chosen);
  }
}

TEST_F(ProxyLookupTest, SettingsThatCannotBeReadLeaveTheChoiceToTheEnvironment) {
  const std::vector<std::string> variables = {"https_proxy=http://env:1"};
  // No helper, so no GNOME settings; a kioslaverc that others may write is not believed.
  setGnomeSettings(gnomeManual("@as []"));
  EXPECT_EQ(ProxyLookup(kLoopbackURL, {.environment = desktop("GNOME", variables)}).run(10s),
            (ProxyChoice{"http://env:1", "https_proxy"}));
  setPlasmaSettings("[Proxy Settings]\nProxyType=1\nhttpsProxy=http://127.0.0.1 3128\n");
  fs::permissions(dir / "config/kioslaverc", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(lookUp(kLoopbackURL, desktop("KDE", variables)),
            (ProxyChoice{"http://env:1", "https_proxy"}));
}

// The CPU time this process has used, its threads included.
std::chrono::nanoseconds processorTime() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The children of this process's threads that have not been reaped, zombies included.
std::string children() {
  std::string all;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    all += testing::readFileIfPresent(task.path() / "children");
  }
  return all;
}

TEST_F(ProxyLookupTest, ALookupPastItsLimitIsEndedWithNothingOfItLeftRunning) {
  // Three lookups in a row, as three Retries run them, each in a PAC file that never ends.
  setPlasmaSettings("[Proxy Settings]\nProxyType=2\nProxy Config Script=" + pacURL("endless.pac") +
                    "\n");
  // A thread started and ended first, so that the one a sanitizer's runtime starts beside the
  // first thread of a process is in the count already.
  std::thread([] {}).join();
  const auto threads = threadCount();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("lookup " + std::to_string(run + 1));
    const auto started = std::chrono::steady_clock::now();
    try {
      lookUp(kRemoteURL, desktop("KDE"), 300ms);
      ADD_FAILURE() << "the lookup ended";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), URLError::timedOut);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + 1s);
    EXPECT_EQ(children(), "");
    EXPECT_EQ(threadCount(), threads);
  }
  // Nothing spins on: the process uses next to no CPU time while it waits.
  const auto before = processorTime();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(processorTime() - before, 50ms);
}

TEST_F(ProxyLookupTest, AnInterruptedLookupEndsAtOnceWithItsHelper) {
  setGnomeSettings("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" +
                   pacURL("endless.pac") + "'\n");
  ProxyLookup lookup(kRemoteURL,
                     {.helper = VARNELLO_PROXY_HELPER_PROGRAM, .environment = desktop("GNOME")});
  std::thread interrupter([&lookup] {
    std::this_thread::sleep_for(200ms);
    lookup.interrupt();
  });
  const auto started = std::chrono::steady_clock::now();
  try {
    lookup.run(10s);
    ADD_FAILURE() << "the lookup ended";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), URLError::cancelled);
  }
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms + 1s);
  EXPECT_EQ(children(), "");
  // Sticky: a later run ends at once.
  EXPECT_THROW(lookup.run(10s), std::system_error);
}

}  // namespace
}  // namespace varnello::download
