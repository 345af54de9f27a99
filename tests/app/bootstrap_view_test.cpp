/*
 * Drives the bootstrap view through a model whose phase and received bytes the tests set, then
 * compares what the view shows: label texts, the bar's indicator, the accessibility tree and
 * painted pixels. A change to the model reaches the widgets only once the event loop has run, so a
 * test either changes it through the fixture's show() or calls settle() before looking. The pixel
 * tests render the view to an image and search it for palette colours within a tolerance, since
 * text and rounded ends are antialiased.
 */
#include <QSignalSpy>
#include <QTest>
#include <future>

#include <gtest/gtest.h>

#include "app/installer_palette.h"
#include "app/view_fixture.h"
#include "manifest/bootstrap_failure.h"

namespace varnello::testing {
namespace {

using Indicator = app::InstallerProgressBar::Indicator;
using app::installerHex;
namespace palette = app::palette;

// Keeps the order of the view's status lines, so a comparison with a list checks their number and
// sequence as well as their words.
QStringList linesOf(const app::BootstrapView& view) {
  QStringList texts;
  for (const auto* line : view.statusLines()) {
    texts.append(line->text());
  }
  return texts;
}

// The darkest pixel inside `area`: the colour of solid text strokes.
QColor darkest(const QImage& image, QRect area) {
  // Starting from white, an area with nothing darker yields white, which then fails a comparison
  // with a dark text colour. QRect's bottom() and right() are the last row and column inside it,
  // hence the inclusive loops.
  QColor result(Qt::white);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const auto colour = image.pixelColor(x, y);
      if (colour.lightness() < result.lightness()) {
        result = colour;
      }
    }
  }
  return result;
}

// The tolerance holds for each channel separately: at 3, a red of 100 matches 97 to 103, and one
// channel further off is enough to reject the pixel.
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(BootstrapView, ShowsEachPhaseWithItsTextsRetryAndIndicator) {
  const auto network = errorDescription(BootstrapFailure::download);
  struct Case {
    InstallerPhase phase;
    QStringList lines;
    bool retry;
    Indicator indicator;
  };
  // One view is taken through these cases in order, so each also checks that the lines and
  // indicator of the phase before it have been replaced.
  const Case cases[] = {
      {InstallerPhase::ready(),
       {"Downloading Varnello Basic 2.4.1…", "0 MB of 52 MB"},
       false,
       Indicator::fill},
      {InstallerPhase::checking(), {"Checking the installed app…"}, false, Indicator::sweep},
      {InstallerPhase::downloading(),
       {"Downloading Varnello Basic 2.4.1…", "0 MB of 52 MB"},
       false,
       Indicator::fill},
      {InstallerPhase::verifying(), {"Verifying the installer…"}, false, Indicator::sweep},
      {InstallerPhase::installing(),
       {"Adding Varnello Basic to Applications…"},
       false,
       Indicator::sweep},
      {InstallerPhase::failed(network), {QString::fromStdString(network)}, true, Indicator::none},
  };
  ViewFixture fixture;
  for (const auto& c : cases) {
    fixture.show(c.phase);
    const auto& view = fixture.view();
    EXPECT_EQ(view.title()->text(), "Installing Varnello Basic");
    EXPECT_EQ(linesOf(view), c.lines) << c.lines.join('|').toStdString();
    EXPECT_EQ(view.retry() != nullptr, c.retry) << c.lines.join('|').toStdString();
    EXPECT_EQ(view.progressBar()->indicator(), c.indicator) << c.lines.join('|').toStdString();
    // Assistive technology meets exactly the lines shown and Retry: no hidden, empty line.
    const auto* status = QAccessible::queryAccessibleInterface(view.status());
    // Retry sits in the same accessible group as the lines, so a failure with one line gives two
    // children and the checking phase gives one.
    EXPECT_EQ(status->childCount(), c.lines.size() + (c.retry ? 1 : 0))
        << c.lines.join('|').toStdString();
    // Laid out, every line has the room its whole text needs.
    fixture.view().grab();
    // A wrapped label that is given less height than its text needs at its width would be cut off
    // without any change to text(), so the text comparison above cannot notice it.
    for (const auto* line : view.statusLines()) {
      EXPECT_GE(line->height(), line->heightForWidth(line->width())) << line->text().toStdString();
    }
  }
}

TEST(BootstrapView, ReadsTheModelOnlyAfterTheChangeIsStored) {
  ViewFixture fixture;
  // Set straight on the model, with no settle() in between, so that the moment before the view
  // catches up can be observed.
  fixture.model().setPhase(InstallerPhase::verifying());
  // Announced but not yet shown: the view waits for the event loop.
  EXPECT_EQ(fixture.view().progressBar()->indicator(), Indicator::fill);
  settle();
  EXPECT_EQ(fixture.view().progressBar()->indicator(), Indicator::sweep);
}

TEST(BootstrapView, CountsDecimalMegabytesOfTheDownloadedPartOnly) {
  struct Case {
    std::optional<std::int64_t> embedded;
    std::int64_t received;
    QString line;
  };
  // Megabytes are rounded to the nearest million, so 1 500 000 gives 2 and 1 499 999 gives 1.
  // Embedded bytes come off the total: 52.4 million less 12 million leaves 40.4, shown as 40, and
  // less 2.9 million leaves 49.5, shown as 50.
  for (const auto& c :
       {Case{std::nullopt, 1'500'000, "2 MB of 52 MB"},
        Case{std::nullopt, 1'499'999, "1 MB of 52 MB"},
        Case{12'000'000, 40'400'000, "40 MB of 40 MB"}, Case{2'900'000, 0, "0 MB of 50 MB"}}) {
    auto manifest = validManifest();
    if (c.embedded) {
      manifest["embeddedPackageBytes"] = *c.embedded;
    }
    ViewFixture fixture(manifest);
    fixture.show(InstallerPhase::downloading(), c.received);
    // value(1) gives an empty string when there is no second line, so a missing count fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(linesOf(fixture.view()).value(1), c.line);
  }
}

TEST(BootstrapView, GivesThePercentageAsTheBarsValueOnlyWhileDownloading) {
  struct Case {
    InstallerPhase phase;
    std::int64_t received;
    QString value;
  };
  // 52.4 million bytes to fetch: 262 000 received is 0.005.
  for (const auto& c : {Case{InstallerPhase::downloading(), 262'000, "1%"},
                        Case{InstallerPhase::downloading(), 0, "0%"},
                        Case{InstallerPhase::downloading(), 22'008'000, "42%"},
                        Case{InstallerPhase::downloading(), 52'400'000, "100%"},
                        Case{InstallerPhase::ready(), 262'000, ""},
                        Case{InstallerPhase::verifying(), 52'400'000, ""}}) {
    ViewFixture fixture;
    fixture.show(c.phase, c.received);
    EXPECT_EQ(fixture.accessibleValue(), c.value) << c.received;
    const auto* bar = QAccessible::queryAccessibleInterface(fixture.view().progressBar());
    EXPECT_EQ(bar->text(QAccessible::Name), "Installation progress");
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    // Bridges that carry only numbers get the same percentage, and no range without one.
    auto* number = const_cast<QAccessibleInterface*>(bar)->valueInterface();
    ASSERT_NE(number, nullptr);
    QString digits = c.value;
    // Drops the percent sign, so "42%" is compared as 42. An empty value stays empty and converts
    // to 0, which is the number expected when there is no percentage.
    digits.chop(1);
    EXPECT_EQ(number->currentValue().toInt(), digits.toInt());
    EXPECT_EQ(number->maximumValue().toInt(), c.value.isEmpty() ? 0 : 100);
  }
}

TEST(BootstrapView, GroupsTheStatusLinesAndKeepsTheIconOutOfTheAccessibilityTree) {
  ViewFixture fixture;
  fixture.show(InstallerPhase::ready());
  const auto* container = QAccessible::queryAccessibleInterface(fixture.view().status());
  // The ready phase shows two lines, the package name and the byte count, and no Retry.
  EXPECT_EQ(container->childCount(), 2);
  EXPECT_EQ(container->child(0)->text(QAccessible::Name), "Downloading Varnello Basic 2.4.1…");
  // Title, bar and status area: the icon and the backdrop are painted, not children.
  const auto* root = QAccessible::queryAccessibleInterface(&fixture.view());
  EXPECT_EQ(root->childCount(), 3);
}

TEST(BootstrapView, PaintsTitleFailureTrackAndFillInThePalettesColours) {
  ViewFixture fixture;
  fixture.show(InstallerPhase::downloading());
  auto image = fixture.render();
  const auto& view = fixture.view();
  EXPECT_TRUE(near(darkest(image, view.title()->geometry()), installerHex(palette::kTitle)));

  const auto bar = view.progressBar()->geometry();
  // A row inside the 4-pixel bar, away from its top and bottom edges, where the colour would be
  // mixed with the background.
  const int row = bar.top() + 2;
  const auto goldPixels = [&](const QImage& rendered) {
    int count = 0;
    for (int x = bar.left(); x <= bar.right(); ++x) {
      count += near(rendered.pixelColor(x, row), installerHex(palette::kGold), 8) ? 1 : 0;
    }
    return count;
  };
  // With nothing received the bar's centre must still show the bare track.
  EXPECT_TRUE(near(image.pixelColor(bar.center().x(), row), installerHex(palette::kTrack)));
  EXPECT_EQ(goldPixels(image), 0);
  fixture.show(InstallerPhase::downloading(), 26'200'000);
  // The bar is 240 pixels wide and 26.2 of 52.4 million bytes is half, so 120 gold pixels are
  // expected. The 2 pixels of slack cover the lighter rounded ends.
  EXPECT_NEAR(goldPixels(fixture.render()), 120, 2);
  fixture.show(InstallerPhase::downloading(), 52'400'000);
  EXPECT_NEAR(goldPixels(fixture.render()), 240, 2);

  fixture.show(InstallerPhase::failed(errorDescription(BootstrapFailure::download)));
  image = fixture.render();
  EXPECT_EQ(goldPixels(image), 0);
  const auto* message = view.statusLines().at(0);
  const QRect area(message->mapTo(&view, QPoint(0, 0)), message->size());
  EXPECT_TRUE(near(darkest(image, area), installerHex(palette::kFailure), 6));
}

// The installer hands the view its icon while it is still being decoded, with or without the shadow
// rendered ahead; the first paint takes it.
TEST(BootstrapView, DrawsAnIconStillBeingPreparedAsItDrawsTheIconItself) {
  ViewFixture fixture;
  const auto expected = fixture.render();
  const auto image = fixtureIcon().pixmap(64, 64).toImage();

  const FixtureBundle bundle(validManifest());
  const TempDir scratch;
  auto queue = std::make_shared<app::QtMainQueue>();
  app::FixedReduceMotion reduceMotion;
  for (const bool shadowAhead : {false, true}) {
    SCOPED_TRACE(shadowAhead ? "shadow rendered ahead" : "shadow left to the view");
    std::promise<app::PreparedIcon> prepared;
    // The view is built while the promise is still unkept. A constructor that waited for the icon
    // would hang here, because the same thread keeps the promise afterwards.
    app::BootstrapView view(viewDependencies(bundle, queue, scratch),
                            {.reduceMotion = &reduceMotion,
                             .clock = [] { return 600.3; },
                             .iconBeingPrepared = prepared.get_future().share()});
    prepared.set_value({image, shadowAhead
                                   ? app::iconWithShadow(image, app::BootstrapView::kIconSize, 1.0,
                                                         qGuiApp->devicePixelRatio())
                                   : QImage()});
    // Images of different formats never compare equal, so the grab is converted to the format of
    // the expected one first.
    EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
  }
  queue->close();
}

TEST(BootstrapView, WrapsALongFailureMessageCentredWithin460Pixels) {
  ViewFixture fixture;
  std::string longMessage;
  for (int i = 0; i < 8; ++i) {
    longMessage += "The package could not be verified because it changed. ";
  }
  fixture.show(InstallerPhase::failed(longMessage));
  // The ink of the message: its lines are centred and stay inside the 20-pixel insets.
  const auto image = fixture.render();
  // These start beyond the opposite edges. With no matching pixel at all the inset and centre
  // checks would still pass, (500 - 1 + 1) / 2 being 250, but the width check below would fail at
  // -501.
  int left = 500, right = -1, top = 308, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (near(image.pixelColor(x, y), installerHex(palette::kFailure), 40)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  const auto* line = fixture.view().statusLines().at(0);
  EXPECT_GE(left, 20);
  EXPECT_LE(right, 479);
  // left and right are both inside the ink, so the 1 makes up for the last pixel's width: ink from
  // 20 to 479 is centred on exactly 250.
  EXPECT_NEAR((left + right + 1) / 2.0, 250, 2);
  // The widest line uses most of the width: the text wraps at 460, not somewhere narrower.
  EXPECT_GT(right - left, 400);
  // Ink taller than three line heights cannot come from a message squeezed into one or two lines.
  EXPECT_GT(bottom - top, 3 * line->fontMetrics().height());
}

TEST(BootstrapView, ShowsAModelWithoutManifestAsFailedWithoutRetryAndNeverStartsIt) {
  ViewFixture fixture(FixtureBundle::Raw{std::nullopt});
  fixture.view().show();
  settle();
  settle();
  const auto message = QString::fromStdString(errorDescription(BootstrapFailure::configuration));
  EXPECT_EQ(linesOf(fixture.view()), QStringList{message});
  EXPECT_EQ(fixture.view().retry(), nullptr);
  EXPECT_EQ(fixture.view().progressBar()->indicator(), Indicator::none);
  // No operation means that showing the view has not begun a run, even after the event loop has
  // had two turns.
  EXPECT_FALSE(fixture.model().operation().has_value());
}

}  // namespace
}  // namespace varnello::testing
