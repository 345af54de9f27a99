// Where the window's parts are drawn, measured on the painted pixels at device pixel ratios 1
// and 2: the layout is in device-independent pixels, so both ratios must put the same ink at the
// same places. The suite also runs on an application scaled by 2 (QT_SCALE_FACTOR).
#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <functional>

#include <gtest/gtest.h>

#include "app/installer_palette.h"
#include "app/view_fixture.h"

namespace varnello::testing {
namespace {

using app::installerHex;
namespace palette = app::palette;

QImage renderAt(QWidget& widget, qreal ratio) {
  QImage image(widget.size() * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  widget.render(&image);
  return image;
}

using Ink = std::function<bool(QColor)>;

// The bounding box, in device-independent pixels, of the pixels inside `area` (also
// device-independent) that `ink` accepts; empty when none does.
QRectF inkBox(const QImage& image, QRectF area, const Ink& ink) {
  const qreal ratio = image.devicePixelRatio();
  const QRect pixels(QPoint(int(area.left() * ratio), int(area.top() * ratio)),
                     QPoint(int(area.right() * ratio) - 1, int(area.bottom() * ratio) - 1));
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = std::max(0, pixels.top()); y <= std::min(image.height() - 1, pixels.bottom()); ++y) {
    for (int x = std::max(0, pixels.left()); x <= std::min(image.width() - 1, pixels.right());
         ++x) {
      if (ink(image.pixelColor(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) {
    return {};
  }
  return {left / ratio, top / ratio, (right - left + 1) / ratio, (bottom - top + 1) / ratio};
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

Ink nearColour(std::uint32_t colour, int tolerance) {
  return [colour, tolerance](QColor c) { return near(c, installerHex(colour), tolerance); };
}

// How much darker than the window's background a pixel is, in levels of 255.
int darkening(QColor pixel) {
  return installerHex(palette::kBackground).lightness() - pixel.lightness();
}

std::string describe(const QRectF& r) {
  return QString("(%1, %2) %3 x %4")
      .arg(r.left())
      .arg(r.top())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

TEST(BootstrapViewGeometry, PutsTitleIconShadowBarStatusAndSweepAtTheSamePlacesAtRatios1And2) {
  ViewFixture fixture;
  auto& view = fixture.view();
  fixture.show(InstallerPhase::downloading(), 26'200'000);

  // The column as designed: title 26 from the top, its line, 22, the 112-pixel icon, 23, the bar
  // of 4, 14, the status lines.
  const qreal titleLine = QFontMetricsF(view.title()->font()).height();
  const qreal iconTop = 26 + titleLine + 22;
  const qreal barTop = iconTop + 112 + 23;
  const qreal statusTop = barTop + 4 + 14;
  const qreal statusLine = QFontMetricsF(view.statusLines().at(0)->font()).height();
  const Ink iconInk = [](QColor c) { return c.blue() > c.red() + 40; };
  const Ink barInk = [](QColor c) {
    return near(c, installerHex(palette::kTrack), 6) || near(c, installerHex(palette::kGold), 6);
  };

  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE("device pixel ratio " + std::to_string(ratio));
    const auto image = renderAt(view, ratio);

    struct Part {
      const char* name;
      QRectF area;  // where to look
      Ink ink;
      QRectF expected;
      qreal tolerance;
    };
    const Part exact[] = {
        // Widgets lie on whole pixels, so a position is as designed to one pixel; a capsule's
        // rounded ends are lighter than its colour.
        {"icon", {0, 0, 500, 308}, iconInk, {194, iconTop, 112, 112}, 1},
        {"bar", {100, barTop - 3, 300, 10}, barInk, {130, barTop, 240, 4}, 1},
        {"fill", {0, barTop, 500, 4}, nearColour(palette::kGold, 6), {130, barTop, 120, 4}, 2},
    };
    for (const auto& part : exact) {
      const auto box = inkBox(image, part.area, part.ink);
      EXPECT_NEAR(box.left(), part.expected.left(), part.tolerance) << part.name << describe(box);
      EXPECT_NEAR(box.top(), part.expected.top(), part.tolerance) << part.name << describe(box);
      EXPECT_NEAR(box.width(), part.expected.width(), part.tolerance) << part.name << describe(box);
      EXPECT_NEAR(box.height(), part.expected.height(), part.tolerance)
          << part.name << describe(box);
    }

    // Text: its ink lies inside its line, centred on the window, within the 20-pixel insets.
    const Ink titleInk = nearColour(palette::kTitle, 40);
    const Ink statusInk = [](QColor c) { return darkening(c) > 60; };
    const Part texts[] = {
        {"title", {0, 0, 500, iconTop - 1}, titleInk, {0, 26, 0, titleLine}, 0},
        {"status", {0, statusTop, 500, statusLine}, statusInk, {0, statusTop, 0, statusLine}, 0},
        {"second status line",
         {0, statusTop + statusLine + 1, 500, statusLine + 2},
         statusInk,
         {0, statusTop + statusLine + 3, 0, statusLine},
         0},
    };
    for (const auto& text : texts) {
      const auto box = inkBox(image, text.area, text.ink);
      ASSERT_FALSE(box.isEmpty()) << text.name;
      EXPECT_NEAR(box.center().x(), 250, 1.5) << text.name << describe(box);
      EXPECT_GE(box.left(), 20) << text.name << describe(box);
      EXPECT_LE(box.right(), 480) << text.name << describe(box);
      EXPECT_GE(box.top(), text.expected.top()) << text.name << describe(box);
      EXPECT_LE(box.bottom(), text.expected.bottom() + 0.5) << text.name << describe(box);
      // Most of a line's height is ink: the text is not drawn small somewhere inside it.
      EXPECT_GT(box.height(), 0.5 * text.expected.height()) << text.name << describe(box);
    }

    // The shadow: black at 0.16 blurred by 14 and moved 8 down. Below the icon it darkens the
    // background, fading out over about 20 pixels, at either ratio and scale alike.
    const qreal iconBottom = inkBox(image, {0, 0, 500, 308}, iconInk).bottom();
    int softEdge = 0;
    int strongest = 0;
    for (int d = 1; d <= 22; ++d) {
      const auto pixel = image.pixelColor(int(250 * ratio), int((iconBottom + d - 0.5) * ratio));
      strongest = std::max(strongest, darkening(pixel));
      if (darkening(pixel) >= 2) {
        softEdge = d;
      }
    }
    EXPECT_GE(strongest, 12) << "the shadow under the icon";
    EXPECT_LE(strongest, 0.16 * 255) << "the shadow under the icon";
    // Blurred by half as much, the edge would end 4 pixels sooner.
    EXPECT_GE(softEdge, 14) << "the shadow's soft edge";
    EXPECT_LE(softEdge, 18) << "the shadow's soft edge";
    // Beside the icon the shadow is fainter than below it, as an offset shadow is.
    EXPECT_LT(darkening(image.pixelColor(int((306 + 2) * ratio), int((iconTop + 10) * ratio))),
              strongest);
  }
}

// One frame of the sweep at a fixed instant at each end of the bar: the segment is clipped to the
// bar's capsule and never drawn outside it.
TEST(BootstrapViewGeometry, ClipsTheSweepingSegmentAtBothEndsOfTheBar) {
  ViewFixture fixture;
  auto& view = fixture.view();
  fixture.show(InstallerPhase::verifying());
  view.layout()->activate();
  const QRect bar = view.progressBar()->geometry();
  struct Frame {
    double offset;  // where the segment starts, from the bar's leading edge
    qreal left, right;
  };
  for (const auto& frame : {Frame{-40, 0, 44}, Frame{200, 200, 240}, Frame{-84, 0, 0}}) {
    // The instant at which the sweep stands at that offset: 600 s is a whole number of periods.
    fixture.now = 600 + (frame.offset + 84) / 324 * 1.2;
    for (const qreal ratio : {1.0, 2.0}) {
      SCOPED_TRACE("offset " + std::to_string(frame.offset) + ", ratio " + std::to_string(ratio));
      const auto image = renderAt(view, ratio);
      const QRectF row(bar.left() - 10, bar.top() + 1, bar.width() + 20, 2);
      const auto gold = inkBox(image, row, nearColour(palette::kGold, 10));
      if (frame.right == frame.left) {
        EXPECT_TRUE(gold.isEmpty()) << describe(gold);
        continue;
      }
      // Within the pixel that the segment's rounded end lightens.
      EXPECT_NEAR(gold.left(), bar.left() + frame.left, 1) << describe(gold);
      EXPECT_NEAR(gold.right(), bar.left() + frame.right, 1) << describe(gold);
      // At the bar's ends the capsule's rounding takes the corners off the segment.
      const QRectF corner(bar.left() + (frame.left == 0 ? 0 : bar.width() - 1), bar.top(), 1, 1);
      EXPECT_TRUE(inkBox(image, corner, nearColour(palette::kGold, 10)).isEmpty());
    }
  }
}

}  // namespace
}  // namespace varnello::testing
