#include "app/bootstrap_window.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app/application_setup.h"
#include "app/installer_palette.h"
#include "app/view_fixture.h"
#include "manifest/bootstrap_failure.h"

namespace varnello::testing {
namespace {

class WindowFixture {
 public:
  explicit WindowFixture(const nlohmann::json& manifest = validManifest())
      : bundle_(manifest),
        queue_(std::make_shared<app::QtMainQueue>()),
        window_(std::make_unique<app::BootstrapWindow>(
            viewDependencies(bundle_, queue_, scratch_),
            app::BootstrapView::Environment{.reduceMotion = &reduceMotion,
                                            .icon = fixtureIcon()})) {}
  ~WindowFixture() {
    const auto run = model().operation();
    window_.reset();
    windDown(run);
    queue_->close();
  }

  app::BootstrapWindow& window() { return *window_; }
  BootstrapModel& model() { return window_->view()->model(); }

  app::FixedReduceMotion reduceMotion;

 private:
  TempDir scratch_;
  FixtureBundle bundle_;
  std::shared_ptr<app::QtMainQueue> queue_;
  std::unique_ptr<app::BootstrapWindow> window_;
};

TEST(BootstrapWindow, IsOneFixedFramelessWindowNamedForTheAppWithItsOwnTitlebar) {
  WindowFixture fixture;
  auto& window = fixture.window();
  EXPECT_EQ(window.windowTitle(), "Install Varnello Basic");
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(window.view()->size(), QSize(500, 308));
  EXPECT_EQ(window.size(), QSize(500, 308 + app::InstallerTitlebar::kHeight));
  // The titlebar draws no title: it holds the two controls and no text of its own.
  EXPECT_TRUE(window.titlebar()->findChildren<QLabel*>().isEmpty());
  EXPECT_EQ(window.titlebar()->findChildren<QToolButton*>().size(), 2);
}

TEST(BootstrapWindow, StaysLightOnADarkDesktop) {
  QPalette dark(QColor(0x20, 0x20, 0x20), QColor(0x10, 0x10, 0x10));
  dark.setColor(QPalette::WindowText, Qt::white);
  QApplication::setPalette(dark);
  const FixtureBundle bundle(validManifest());
  const auto translator = app::setUpApplication(*qApp, bundle.bundle(), QLocale::c());
  EXPECT_EQ(translator, nullptr);
  WindowFixture fixture;
  const auto image = fixture.window().grab().toImage();
  const auto background = app::installerHex(app::palette::kBackground);
  EXPECT_EQ(image.pixelColor(10, 10), background);  // the titlebar
  EXPECT_EQ(image.pixelColor(10, app::InstallerTitlebar::kHeight + 150), background);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), background);
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText),
            app::installerHex(app::palette::kTitle));
}

TEST(BootstrapWindow, ClosesOnCtrlWAndCtrlQAndOpensNothingOnCtrlN) {
  for (const auto key : {Qt::Key_W, Qt::Key_Q}) {
    WindowFixture fixture;
    auto& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto windows = QApplication::topLevelWidgets().size();
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(&window, key, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
  }
}

// Runs the application's event loop until it quits after `close` ran in it; false when it did
// not quit within a few seconds.
bool quitsAfter(const std::function<void()>& close) {
  bool timedOut = false;
  QTimer::singleShot(0, qApp, close);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, qApp, [&timedOut] {
    timedOut = true;
    QCoreApplication::quit();
  });
  guard.start(5000);
  QApplication::exec();
  return !timedOut;
}

TEST(BootstrapWindow, ClosingQuitsTheApplicationInEveryPhase) {
  for (const auto& phase : {InstallerPhase::ready(), InstallerPhase::checking(),
                            InstallerPhase::downloading(), InstallerPhase::failed("It failed.")}) {
    WindowFixture fixture;
    auto& window = fixture.window();
    window.show();
    fixture.model().setPhase(phase);
    settle();
    EXPECT_TRUE(quitsAfter([&window] { window.titlebar()->closeButton()->click(); }));
    EXPECT_FALSE(window.isVisible());
  }
}

TEST(BootstrapWindow, TheRunsTerminateHookClosesTheWindow) {
  WindowFixture fixture;
  fixture.window().show();
  fixture.model().dependencies().terminate();
  EXPECT_FALSE(fixture.window().isVisible());
}

TEST(BootstrapWindow, ShowsTheGermanTextsWithTheGermanTranslationButNeverTranslatesFailures) {
  QTranslator german;
  ASSERT_TRUE(german.load(QLocale(QLocale::German, QLocale::Germany), "installer", "_",
                          VARNELLO_TEST_TRANSLATIONS));
  QApplication::installTranslator(&german);
  {
    WindowFixture fixture;
    EXPECT_EQ(fixture.window().windowTitle(), "Varnello Basic installieren");
    EXPECT_EQ(fixture.window().view()->title()->text(), "Varnello Basic wird installiert");
    const auto message = errorDescription(BootstrapFailure::download);
    fixture.model().setPhase(InstallerPhase::failed(message));
    settle();
    EXPECT_EQ(fixture.window().view()->statusLines().at(0)->text().toStdString(), message);
    EXPECT_EQ(fixture.window().view()->retry()->text(), "Erneut versuchen");
  }
  QApplication::removeTranslator(&german);
}

}  // namespace
}  // namespace varnello::testing
