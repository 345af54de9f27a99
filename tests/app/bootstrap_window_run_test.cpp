// The window over a real installation run, downloading from a loopback HTTPS server.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/bootstrap_window.h"
#include "app/view_fixture.h"
#include "download/https_test_server.h"
#include "download/test_certificates.h"
#include "manifest/bootstrap_failure.h"

namespace varnello::testing {
namespace {

// Processes events while it polls, because the model's changes arrive on this thread's event loop
// and a plain sleep would hold them back. The condition is tested once more at the end, so one
// that comes true just as the 20 seconds run out still counts.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 20'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// The authority is declared before the server, whose certificate it issues. The window comes last
// because it uses the bundle, the queue and the motion setting.
class WindowRun : public ::testing::Test {
 protected:
  void open(const std::string& path) {
    authority.writeCertificate(scratch / "authority.pem");
    auto manifest = validManifest();
    manifest["payloadURL"] = server.url(path);
    bundle.emplace(manifest);
    auto dependencies = viewDependencies(*bundle, queue, scratch);
    // The server's certificate is signed by the test's own authority, so the download has to be
    // told of it or the TLS check would refuse the connection.
    dependencies.additionalCertificateAuthorities = scratch / "authority.pem";
    window = std::make_unique<app::BootstrapWindow>(
        std::move(dependencies),
        app::BootstrapView::Environment{.reduceMotion = &reduceMotion, .icon = fixtureIcon()});
    window->show();
  }
  void TearDown() override {
    // The operation is read while the window still exists, since the model is reached through it.
    // The gate is opened before the wind-down, so that a server handler still waiting there can
    // return. A test that never opened a window has no run.
    const auto run = window ? model().operation() : std::nullopt;
    window.reset();
    server.openGate();
    windDown(run);
    queue->close();
  }
  BootstrapModel& model() { return window->view()->model(); }

  TempDir scratch;
  TestAuthority authority;
  HttpsTestServer server{authority.issue("IP:127.0.0.1")};
  std::optional<FixtureBundle> bundle;
  std::shared_ptr<app::QtMainQueue> queue = std::make_shared<app::QtMainQueue>();
  app::FixedReduceMotion reduceMotion;
  std::unique_ptr<app::BootstrapWindow> window;
};

TEST_F(WindowRun, RetryStartsANewRunAfterAFailedDownload) {
  open("/missing.pkg");
  ASSERT_TRUE(waitFor([&] { return model().phase().kind() == InstallerPhase::Kind::failed; }));
  EXPECT_EQ(model().phase().message(), errorDescription(BootstrapFailure::download));
  // A copy of the first run's operation, to compare with the one Retry creates.
  const auto first = *model().operation();
  settle();
  auto* retry = window->view()->retry();
  ASSERT_NE(retry, nullptr);

  QTest::mouseClick(retry, Qt::LeftButton);
  // Checked without running the event loop, so the click itself must have moved the model out of
  // the failed phase.
  EXPECT_EQ(model().phase(), InstallerPhase::checking());
  ASSERT_TRUE(model().operation());
  EXPECT_FALSE(*model().operation() == first);
  ASSERT_TRUE(waitFor([&] { return model().phase().kind() == InstallerPhase::Kind::failed; }));
  // One request for each run: the second run really asked the server again, and neither repeated
  // its request.
  EXPECT_EQ(server.requestedPaths().size(), 2U);
}

TEST_F(WindowRun, ClosingDuringADownloadCancelsTheRunAndRemovesStagingBeforeQuitting) {
  // 64 KiB of 1 MiB, then nothing until the server stops.
  server.on("/stalled.pkg", [this](const httplib::Request&, httplib::Response& response) {
    // The provider is called again for what remains after the first 64 KiB. That call blocks at
    // the gate, and its false then ends the response unfinished.
    response.set_content_provider(1024 * 1024, "application/octet-stream",
                                  [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                      const auto bytes = patternBytes(64 * 1024);
                                      return sink.write(bytes.data(), bytes.size());
                                    }
                                    server.waitAtGate();
                                    return false;
                                  });
  });
  open("/stalled.pkg");
  ASSERT_TRUE(waitFor([&] { return model().received() > 0; }));
  ASSERT_EQ(model().phase(), InstallerPhase::downloading());
  const auto run = *model().operation();
  const auto staging = *model().stagingDirectory();
  ASSERT_TRUE(std::filesystem::exists(staging));

  // Recorded inside aboutToQuit, because a check after exec() returns could not tell cleaning up
  // before quitting from cleaning up after it.
  bool cancelledBeforeQuit = false;
  bool removedBeforeQuit = false;
  const auto watch = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
    cancelledBeforeQuit = run.isCancelled();
    removedBeforeQuit = !std::filesystem::exists(staging);
  });
  // Delivered by a timer so that the key arrives once exec() is running; a quit requested before
  // that has no effect.
  QTimer::singleShot(0, window.get(),
                     [this] { QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier); });
  QTimer::singleShot(10'000, qApp, &QCoreApplication::quit);  // a bound, should closing not quit
  QApplication::exec();
  QObject::disconnect(watch);
  EXPECT_TRUE(cancelledBeforeQuit);
  EXPECT_TRUE(removedBeforeQuit);
  EXPECT_FALSE(window->isVisible());
  server.openGate();
}

}  // namespace
}  // namespace varnello::testing
