#include "app/icon_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/installer_palette.h"

namespace varnello::app {
namespace {

constexpr int kSize = 112;

// An icon as makers draw them: a rounded square with a gradient, transparent corners and a mark.
QImage makerIcon() {
  QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, 256, 256);
  gradient.setColorAt(0, QColor(0x2a, 0x6f, 0xd4));
  gradient.setColorAt(1, QColor(0x8a, 0x3f, 0xc4));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.drawEllipse(QRectF(80, 80, 96, 96));
  return icon;
}

// The icon over Qt's own drop shadow effect with the window's parameters: black at 0.16, moved 8
// down, blurred by 14 in the application's pixels. The look the window's shadow keeps.
QImage effectShadow(const QImage& icon, qreal ratio) {
  const int side = kSize + 2 * kIconShadowMargin;
  QPixmap result(QSize(side, side) * ratio);
  result.setDevicePixelRatio(ratio);
  result.fill(Qt::transparent);
  QGraphicsScene scene(0, 0, side, side);
  auto image = QPixmap::fromImage(
      icon.scaled(QSize(kSize, kSize) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  image.setDevicePixelRatio(ratio);
  auto* item = scene.addPixmap(image);
  item->setTransformationMode(Qt::SmoothTransformation);
  item->setPos(kIconShadowMargin, kIconShadowMargin);
  auto* shadow = new QGraphicsDropShadowEffect;
  shadow->setColor(palette::withOpacity(palette::kShadow, palette::kShadowOpacity));
  shadow->setBlurRadius(14 * qGuiApp->devicePixelRatio());
  shadow->setOffset(0, 8);
  item->setGraphicsEffect(shadow);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  scene.render(&painter, QRectF(0, 0, side, side), QRectF(0, 0, side, side));
  painter.end();
  return result.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int difference(QRgb a, QRgb b) {
  return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                   std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(IconShadow, LooksAsQtsDropShadowEffectDrawsItAtEveryRatio) {
  const auto icon = makerIcon();
  for (const qreal ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE("device pixel ratio " + std::to_string(ratio));
    const auto reference = effectShadow(icon, ratio);
    const auto ours = iconWithShadow(icon, kSize, ratio, qGuiApp->devicePixelRatio());
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_EQ(ours.devicePixelRatio(), ratio);
    EXPECT_EQ(ours.format(), QImage::Format_ARGB32_Premultiplied);

    // The shadow around the icon as the effect's to within a twentieth of its strength on average
    // (a blur a tenth narrower or wider, or a shadow one pixel lower, is further off) and two
    // levels anywhere; the icon over it as good as the same.
    const QRect iconArea(QPoint(kIconShadowMargin, kIconShadowMargin) * ratio,
                         QSize(kSize, kSize) * ratio);
    int aroundWorst = 0;
    double aroundDifference = 0;
    double aroundStrength = 0;
    double insideDifference = 0;
    for (int y = 0; y < ours.height(); ++y) {
      for (int x = 0; x < ours.width(); ++x) {
        const int d = difference(ours.pixel(x, y), reference.pixel(x, y));
        if (iconArea.contains(x, y)) {
          insideDifference += d;
        } else {
          aroundWorst = std::max(aroundWorst, d);
          aroundDifference += d;
          aroundStrength += qAlpha(reference.pixel(x, y));
        }
      }
    }
    // There is a shadow to compare.
    ASSERT_GT(aroundStrength, 0);
    EXPECT_LE(aroundDifference / aroundStrength, 0.05);
    EXPECT_LE(aroundWorst, 2);
    EXPECT_LE(insideDifference / (iconArea.width() * iconArea.height()), 0.05);
  }
}

TEST(IconShadow, IsATransparentImageOfTheSameSizeWithoutAnIcon) {
  const auto image = iconWithShadow(QImage(), kSize, 2, 1);
  EXPECT_EQ(image.size(), QSize(kSize + 2 * kIconShadowMargin, kSize + 2 * kIconShadowMargin) * 2);
  EXPECT_EQ(image.devicePixelRatio(), 2);
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) {
      ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
    }
  }
}

}  // namespace
}  // namespace varnello::app
