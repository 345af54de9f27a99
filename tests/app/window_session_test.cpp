// Quitting the installer while a stage of a real run works: by the window's shortcut or by a
// signal, the run is cancelled, the tool it waits for is ended, and nothing of the installer's is
// left in the temporary folder or the Applications folder once the session has returned.
#include "app/window_session.h"

#include <QTest>
#include <QTimer>
#include <array>
#include <csignal>
#include <span>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "app/bootstrap_window.h"
#include "app/view_fixture.h"
#include "build_identity.h"
#include "download/https_test_server.h"
#include "download/test_certificates.h"
#include "manifest/hex_text.h"
#include "support/files.h"
#include "support/processes.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;
using Kind = InstallerPhase::Kind;

// The buffer has room for the largest digest; EVP_Digest reports how much it filled, 32 bytes for
// SHA-256, and only that part becomes hex text.
std::string sha256Hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return lowerHex(std::span(digest).first(length));
}

// What a fake tool does when it is the slow one: it ignores SIGTERM (as what it starts does) and
// works until it is killed, writing into `into` when given.
std::string slowBody(const fs::path& started, const std::string& into = "") {
  // The trap comes before the touch: once `started` exists, SIGTERM is already ignored, and a
  // signal ignored here stays ignored in the commands the shell starts.
  std::string body = "trap '' TERM; touch '" + started.string() + "'; while :; do ";
  // `:` keeps the loop body valid shell when there is nothing to write. `into` goes in unquoted,
  // so a caller supplies its own quotes.
  body += into.empty() ? ":" : "echo more >> " + into;
  return body + "; sleep 0.02; done";
}

enum class Quit { shortcut, terminate, interrupt, hangUp };

struct Case {
  const char* name;
  Kind phase;  // the phase in which the installer is told to quit
  Quit quit;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The parameter's phase picks the one stage that stalls: the server holds back the download, or a
// script loops for the other phases.
class QuitDuringARun : public ::testing::TestWithParam<Case> {
 protected:
  QuitDuringARun() {
    authority.writeCertificate(scratch / "authority.pem");
    if (GetParam().phase == Kind::downloading) {
      // 64 KiB of the package, then nothing until the server stops.
      server.on("/Varnello.pkg", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            package.size(), "application/octet-stream",
            [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The response announces 1 MiB, so after the first 65,536 bytes the client still
              // waits for 983,040 more. The next call comes with offset 65,536, blocks at the gate
              // and then ends the transfer by returning false.
              if (offset == 0) {
                return sink.write(package.data(), 64 * 1024);
              }
              server.waitAtGate();
              return false;
            });
      });
    } else {
      server.on("/Varnello.pkg", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(package, "application/octet-stream");
      });
    }
    auto manifest = validManifest();
    manifest["payloadURL"] = server.url("/Varnello.pkg");
    // Size and digest describe the bytes really served, so a run that is to stall in a later stage
    // is not refused over them.
    manifest["payloadBytes"] = package.size();
    manifest["payloadSHA256"] = sha256Hex(package);
    bundle.emplace(manifest);
    writeTools();
  }

  // The destructor's body runs before the members are destroyed, so a handler still waiting at the
  // gate is let go before the server is taken down.
  ~QuitDuringARun() override { server.openGate(); }

  void writeTools() {
    const auto phase = GetParam().phase;
    const auto started = scratch / "started";
    const std::string record = "echo $$ >> '" + (scratch / "pids").string() + "'\n";
    writeScript(tools / "codesign",
                record + (phase == Kind::checking ? slowBody(started) : "exit 1"));
    const std::string report =
        "echo '   Status: signed by a developer certificate issued by Apple for distribution'; "
        "echo '    1. Developer ID Installer: Varnello Ltd (" +
        std::string(build::kTeamIdentifier) + ")'; exit 0";
    // In the install case the slow body appends to a log inside the folder it was told to expand
    // into, so a tool that outlived the run would still be writing where everything must be gone.
    // Options other than these two end with 64.
    writeScript(tools / "pkgutil",
                record + "case \"$1\" in\n--check-signature) " +
                    (phase == Kind::verifying ? slowBody(started) : report) +
                    ";;\n--expand-full) mkdir -p \"$3\"; " +
                    (phase == Kind::installing ? slowBody(started, "\"$3/log\"") : "exit 1") +
                    ";;\nesac\nexit 64");
    if (phase == Kind::checking) {
      // An installed copy, so that the reuse lookup asks the code-signing utility about it.
      fs::create_directories(applications() / "Varnello.app" / "Contents");
    }
  }

  fs::path applications() const { return scratch / "home" / "Applications"; }

  // The moment to quit: the phase is in force and its slow part is under way.
  bool readyToQuit(BootstrapModel& model) const {
    // The phase alone is not enough: it can be in force before the tool has set its trap. The
    // download has no script, so its first received bytes stand for the `started` file.
    if (model.phase().kind() != GetParam().phase) {
      return false;
    }
    return GetParam().phase == Kind::downloading ? model.received() > 0
                                                 : fs::exists(scratch / "started");
  }

  void quit(QWidget& window) const {
    // The signals go to the test's own process, so the session has to take them; their default
    // action would end the whole test program.
    switch (GetParam().quit) {
      case Quit::shortcut:
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        return;
      case Quit::terminate:
        ::kill(::getpid(), SIGTERM);
        return;
      case Quit::interrupt:
        ::kill(::getpid(), SIGINT);
        return;
      case Quit::hangUp:
        ::kill(::getpid(), SIGHUP);
        return;
    }
  }

  std::vector<pid_t> toolProcesses() const {
    std::vector<pid_t> pids;
    std::istringstream lines(readFileIfPresent(scratch / "pids"));
    for (pid_t pid; lines >> pid;) {
      pids.push_back(pid);
    }
    return pids;
  }

  // The order matters: paths come from `scratch`, the certificate from `authority`, and the server
  // is destroyed before `package`, whose bytes its handlers read.
  TempDir scratch;
  fs::path tools = scratch / "tools";
  std::string package = std::string(1024 * 1024, 'p');
  TestAuthority authority;
  HttpsTestServer server{authority.issue("IP:127.0.0.1")};
  std::optional<FixtureBundle> bundle;
  app::FixedReduceMotion reduceMotion;
};

TEST_P(QuitDuringARun, LeavesNothingOfTheInstallersBehind) {
  auto queue = std::make_shared<app::QtMainQueue>();
  auto dependencies = viewDependencies(*bundle, queue, scratch);
  dependencies.additionalCertificateAuthorities = scratch / "authority.pem";
  dependencies.host.packageUtility = tools / "pkgutil";
  dependencies.host.codeSigningUtility = tools / "codesign";

  // These outlive the session. The handle is taken while the run works, so its state can still be
  // asked after the session has returned.
  std::optional<platform::TaskHandle> run;
  bool quitInPhase = false;
  std::string lastSeen;
  const int status = app::runInstallerWindow(
      std::move(dependencies), {.reduceMotion = &reduceMotion, .icon = fixtureIcon()}, *queue,
      [&](QWidget& window) {
        auto& model = static_cast<app::BootstrapWindow&>(window).view()->model();
        auto* watch = new QTimer(&window);
        QObject::connect(watch, &QTimer::timeout, &window, [&, watch] {
          lastSeen = model.phase().message();
          if (readyToQuit(model)) {
            // Stopping first keeps a later tick from quitting a second time while the session
            // winds down.
            watch->stop();
            run = model.operation();
            quitInPhase = true;
            quit(window);
          }
        });
        watch->start(10);
        QTimer::singleShot(20'000, &window, &QWidget::close);  // a bound, should the phase not come
      });

  EXPECT_EQ(status, 0);
  ASSERT_TRUE(quitInPhase) << "the run never reached the phase; it showed \"" << lastSeen << "\"";
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->isCancelled());
  EXPECT_TRUE(run->isFinished()) << "the session ended before the run";
  EXPECT_TRUE(fs::is_empty(scratch / "tmp")) << "the temporary folder keeps an item";
  // Only names with the installer's prefix count: in the checking case the folder holds an
  // installed Varnello.app, which may stay.
  for (const auto& entry : fs::directory_iterator(applications())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".varnello-"))
        << entry.path() << " is left in the Applications folder";
  }
  for (const pid_t pid : toolProcesses()) {
    EXPECT_TRUE(endsWithin(pid)) << "tool process " << pid << " still runs";
  }
}

// The shortcut is tried in all four phases and each signal in at least one. A case's name becomes
// part of its test's name, so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    QuitDuringARun,
    ::testing::Values(Case{"ShortcutWhileChecking", Kind::checking, Quit::shortcut},
                      Case{"ShortcutWhileDownloading", Kind::downloading, Quit::shortcut},
                      Case{"ShortcutWhileVerifying", Kind::verifying, Quit::shortcut},
                      Case{"ShortcutWhileInstalling", Kind::installing, Quit::shortcut},
                      Case{"TerminateWhileInstalling", Kind::installing, Quit::terminate},
                      Case{"InterruptWhileInstalling", Kind::installing, Quit::interrupt},
                      Case{"HangUpWhileVerifying", Kind::verifying, Quit::hangUp},
                      Case{"TerminateWhileDownloading", Kind::downloading, Quit::terminate}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace varnello::testing
