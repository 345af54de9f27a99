/*
 * Checks the complete window, its titlebar included: fixed size, painted edge and glyphs, palette,
 * shortcuts, quitting and translation. Most tests build a WindowFixture, change the phase on its
 * model, let the event loop run with settle() and then read widgets or rendered pixels. Palette,
 * translator and desktop file name belong to the one QApplication that all tests share, so a test
 * that changes them affects those after it. The quitting test runs the real event loop, with a
 * timer that bounds the wait.
 */
#include "app/bootstrap_window.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <cmath>

#include <gtest/gtest.h>

#include "app/application_setup.h"
#include "app/installer_palette.h"
#include "app/view_fixture.h"
#include "manifest/bootstrap_failure.h"
#include "support/app_bundle.h"

namespace varnello::testing {
namespace {

// Owns a window together with what it depends on. Members are initialised in the order they are
// declared, not the order of the initialiser list, so window_ must stay last: its dependencies are
// made from the bundle, the queue and the scratch directory.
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
    // Taken first, because the model is reached through the window and is out of reach after the
    // reset. The queue is closed only when the run has been wound down.
    const auto run = model().operation();
    window_.reset();
    windDown(run);
    queue_->close();
  }

  app::BootstrapWindow& window() { return *window_; }
  BootstrapModel& model() { return window_->view()->model(); }

  // The window holds a pointer to this, so it is declared before window_ and is destroyed after
  // it.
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
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(window.view()->size(), QSize(500, 308));
  // The titlebar's height is added to the view's 308 pixels, so the titlebar takes nothing from
  // the view.
  EXPECT_EQ(window.size(), QSize(500, 308 + app::InstallerTitlebar::kHeight));
}

// A new QImage has undefined pixels, so the widget must paint every one of them, background
// included. The image has ratio times the widget's size in device pixels, so the positions tests
// read from it are device pixels too: a 500-pixel-wide window gives 1000 columns at ratio 2.
QImage renderAt(QWidget& widget, qreal ratio) {
  QImage image(widget.size() * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  widget.render(&image);
  return image;
}

// The colour of `colour` at `opacity` over `under`, per channel.
QColor over(QColor under, std::uint32_t colour, double opacity) {
  const auto top = app::installerHex(colour);
  // Plain linear mixing, rounded to the nearest level: 200 under 0 at opacity 0.25 gives 150.
  const auto mix = [&](int a, int b) { return int(std::lround(a * (1 - opacity) + b * opacity)); };
  return {mix(under.red(), top.red()), mix(under.green(), top.green()),
          mix(under.blue(), top.blue())};
}

bool near(QColor a, QColor b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The relative luminance of an sRGB colour.
double luminance(QColor colour) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

TEST(BootstrapWindow, DrawsAFaintOnePixelEdgeInsideTheWindowThatReadsOnALightDesktop) {
  WindowFixture fixture;
  const auto background = app::installerHex(app::palette::kBackground);
  const auto edge = over(background, app::palette::kDarkLine, app::palette::kEdgeOpacity);
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE("device pixel ratio " + std::to_string(ratio));
    const auto image = renderAt(fixture.window(), ratio);
    const int width = image.width();
    const int height = image.height();
    // At ratio 2 the edge takes columns 0 and 1 of 1000, so column 2 is the first of background on
    // the left and 997 the last on the right.
    const int line = int(ratio);  // one device-independent pixel
    // Along all four sides, in the titlebar and below it; the next pixel in is the background.
    for (const QPoint at :
         {QPoint(width / 2, 0), QPoint(width / 2, height - 1), QPoint(0, 10 * line),
          QPoint(width - 1, 10 * line), QPoint(0, 150 * line), QPoint(width - 1, 150 * line)}) {
      EXPECT_TRUE(near(image.pixelColor(at), edge)) << at.x() << "," << at.y();
    }
    for (const QPoint at :
         {QPoint(width / 2, line), QPoint(line, 10 * line), QPoint(width - 1 - line, 10 * line)}) {
      EXPECT_EQ(image.pixelColor(at), background) << at.x() << "," << at.y();
    }
  }
  // Against white the window's own background is about 1.1:1; the edge stands out.
  const double contrast = 1.05 / (luminance(edge) + 0.05);
  EXPECT_GT(contrast, 1.3);
}

// The minimise bar and the close cross lie on whole device pixels: at 1x the bar is one row of
// the full muted colour (not two rows of half strength), at 2x two rows.
TEST(BootstrapWindow, DrawsTheTitlebarGlyphsCrispAtRatios1And2) {
  WindowFixture fixture;
  auto* titlebar = fixture.window().titlebar();
  const auto muted = app::installerHex(app::palette::kMuted);
  const auto background = app::installerHex(app::palette::kBackground);
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE("device pixel ratio " + std::to_string(ratio));
    auto& minimise = *titlebar->minimiseButton();
    const auto image = renderAt(minimise, ratio);
    const int middle = image.width() / 2;
    // Counted down the button's middle column, which crosses the bar once. A bar lying across two
    // rows at ratio 1 would give no full pixel and two partial ones.
    int full = 0, partial = 0;
    for (int y = 0; y < image.height(); ++y) {
      const auto pixel = image.pixelColor(middle, y);
      full += near(pixel, muted, 4) ? 1 : 0;
      // Neither the muted colour nor the background, so a blend of the two.
      partial += !near(pixel, muted, 4) && !near(pixel, background, 4) ? 1 : 0;
    }
    EXPECT_EQ(full, int(ratio));
    EXPECT_EQ(partial, 0);
    // The close cross's centre pixel is at full strength as well.
    const auto cross = renderAt(*titlebar->closeButton(), ratio);
    int darkest = 255;
    for (int y = 0; y < cross.height(); ++y) {
      for (int x = 0; x < cross.width(); ++x) {
        darkest = std::min(darkest, cross.pixelColor(x, y).lightness());
      }
    }
    // A cross that fell between pixels would have only blended ones, all lighter than the muted
    // colour.
    EXPECT_LE(darkest, muted.lightness() + 2);
  }
  // Left of the controls the titlebar shows nothing but its background and the edge: no title.
  const auto strip = renderAt(fixture.window(), 1);
  // Starts at 1 in both directions to leave out the window's edge. ASSERT stops at the first wrong
  // pixel, where EXPECT would report each one.
  for (int y = 1; y < app::InstallerTitlebar::kHeight; ++y) {
    for (int x = 1; x < titlebar->minimiseButton()->x(); ++x) {
      ASSERT_EQ(strip.pixelColor(x, y), background) << x << "," << y;
    }
  }
}

TEST(BootstrapWindow, TakesTheBundleIdentifierAsItsDesktopFileName) {
  const FixtureBundle bundle(validManifest());
  // Written before setUpApplication() runs, which has to find the identifier in the bundle.
  writeInfoPlist(bundle.bundle().bundlePath(), {{"CFBundleIdentifier", "com.example.installer"}});
  const auto translator = app::setUpApplication(*qApp, bundle.bundle(), QLocale::c());
  EXPECT_EQ(QGuiApplication::desktopFileName(), "com.example.installer");
  // The name is application-wide, so it is emptied again for the tests that follow.
  QGuiApplication::setDesktopFileName(QString());
}

TEST(BootstrapWindow, StaysLightOnADarkDesktop) {
  QPalette dark(QColor(0x20, 0x20, 0x20), QColor(0x10, 0x10, 0x10));
  dark.setColor(QPalette::WindowText, Qt::white);
  // The dark palette is set first and the window built last, so a light window shows that
  // setUpApplication() replaced the palette.
  QApplication::setPalette(dark);
  const FixtureBundle bundle(validManifest());
  const auto translator = app::setUpApplication(*qApp, bundle.bundle(), QLocale::c());
  EXPECT_EQ(translator, nullptr);
  WindowFixture fixture;
  // Retry exists only in the failed phase, and its colour is checked below.
  fixture.model().setPhase(InstallerPhase::failed("It failed."));
  settle();
  const auto image = fixture.window().grab().toImage();
  const auto background = app::installerHex(app::palette::kBackground);
  EXPECT_EQ(image.pixelColor(10, 10), background);  // the titlebar
  EXPECT_EQ(image.pixelColor(10, app::InstallerTitlebar::kHeight + 150), background);
  // The texts keep their own dark colours, and Retry, the one themed control, its muted one.
  const auto darkestIn = [&](const QWidget& widget) {
    // The image is of the whole window, so the widget's position is mapped to the window and not
    // to its direct parent.
    const QRect area(widget.mapTo(&fixture.window(), QPoint(0, 0)), widget.size());
    QColor darkest(Qt::white);
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (image.pixelColor(x, y).lightness() < darkest.lightness()) {
          darkest = image.pixelColor(x, y);
        }
      }
    }
    return darkest;
  };
  const auto* view = fixture.window().view();
  EXPECT_TRUE(near(darkestIn(*view->title()), app::installerHex(app::palette::kTitle), 3));
  ASSERT_NE(view->retry(), nullptr);
  EXPECT_TRUE(near(darkestIn(*view->retry()), app::installerHex(app::palette::kMuted), 6));
}

TEST(BootstrapWindow, ClosesOnCtrlWAndCtrlQAndOpensNothingOnCtrlN) {
  // Each key needs a window of its own, as the first shortcut closes the one it is sent to.
  for (const auto key : {Qt::Key_W, Qt::Key_Q}) {
    WindowFixture fixture;
    auto& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // topLevelWidgets() includes hidden windows, so a window that Ctrl+N created without showing
    // it would be noticed too.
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
                            InstallerPhase::downloading(), InstallerPhase::verifying(),
                            InstallerPhase::installing(), InstallerPhase::failed("It failed.")}) {
    WindowFixture fixture;
    auto& window = fixture.window();
    window.show();
    fixture.model().setPhase(phase);
    settle();
    // Clicks the titlebar's own button, so the path from the control through the window's closing
    // to the end of the loop is covered.
    EXPECT_TRUE(quitsAfter([&window] { window.titlebar()->closeButton()->click(); }));
    EXPECT_FALSE(window.isVisible());
  }
}

TEST(BootstrapWindow, TheRunsTerminateHookClosesTheWindow) {
  WindowFixture fixture;
  fixture.window().show();
  // Called directly, with no event loop running: the hook must hide the window before it returns.
  fixture.model().dependencies().terminate();
  EXPECT_FALSE(fixture.window().isVisible());
}

TEST(BootstrapWindow, ShowsTheGermanTextsWithTheGermanTranslationButNeverTranslatesFailures) {
  QTranslator german;
  // Looks in the test translations directory for "installer", "_" and the locale's name, falling
  // back from German as used in Germany to plain German.
  ASSERT_TRUE(german.load(QLocale(QLocale::German, QLocale::Germany), "installer", "_",
                          VARNELLO_TEST_TRANSLATIONS));
  QApplication::installTranslator(&german);
  {
    // The window is created after the translator is installed and, thanks to this block, destroyed
    // before it is removed.
    WindowFixture fixture;
    EXPECT_EQ(fixture.window().windowTitle(), "Varnello Basic installieren");
    EXPECT_EQ(fixture.window().view()->title()->text(), "Varnello Basic wird installiert");
    const auto message = errorDescription(BootstrapFailure::download);
    fixture.model().setPhase(InstallerPhase::failed(message));
    settle();
    // The message must come out exactly as errorDescription() gave it, while the title and Retry
    // around it are in German.
    EXPECT_EQ(fixture.window().view()->statusLines().at(0)->text().toStdString(), message);
    EXPECT_EQ(fixture.window().view()->retry()->text(), "Erneut versuchen");
  }
  QApplication::removeTranslator(&german);
}

}  // namespace
}  // namespace varnello::testing
