#include "app/icon_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainter>

#include "app/installer_palette.h"

namespace varnello::app {
namespace {

constexpr qreal kBlurRadius = 14;
constexpr qreal kShadowDrop = 8;

}  // namespace

QPixmap iconWithShadow(const QIcon& icon, int size, qreal devicePixelRatio) {
  const int side = size + 2 * kIconShadowMargin;
  QPixmap result(QSize(side, side) * devicePixelRatio);
  result.setDevicePixelRatio(devicePixelRatio);
  result.fill(Qt::transparent);
  if (icon.isNull()) {
    return result;
  }

  // The scene renders the effect into the pixmap once; nothing of it stays alive afterwards.
  QGraphicsScene scene(0, 0, side, side);
  // An icon that has no image this large is stretched to the size, not shown smaller.
  auto image = icon.pixmap(QSize(size, size), devicePixelRatio);
  const QSize pixels = QSize(size, size) * devicePixelRatio;
  if (image.size() != pixels) {
    image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(devicePixelRatio);
  }
  auto* item = scene.addPixmap(image);
  item->setTransformationMode(Qt::SmoothTransformation);
  item->setPos(kIconShadowMargin, kIconShadowMargin);
  auto* shadow = new QGraphicsDropShadowEffect;
  shadow->setColor(palette::withOpacity(palette::kShadow, palette::kShadowOpacity));
  // The effect blurs in the pixels of the application's scale, not in device-independent ones:
  // unscaled, the soft edge would be half as wide on a screen of twice the density.
  shadow->setBlurRadius(kBlurRadius * qGuiApp->devicePixelRatio());
  shadow->setOffset(0, kShadowDrop);
  item->setGraphicsEffect(shadow);

  QPainter painter(&result);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  scene.render(&painter, QRectF(0, 0, side, side), QRectF(0, 0, side, side));
  return result;
}

}  // namespace varnello::app
