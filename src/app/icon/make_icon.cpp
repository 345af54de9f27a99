// Draws the installer's application icon and writes it as a PNG: a rounded gold tile with the
// backdrop's soft curves and an arrow coming down into a tray. Run by the build; takes the output
// path and the size in pixels.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <iostream>

#include "app/installer_palette.h"

namespace {

using varnello::app::installerHex;

// Everything is drawn in a 1024-unit square and scaled to the size asked for.
void drawIcon(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(100, 100, 824, 824);
  QPainterPath shape;
  shape.addRoundedRect(tile, 185, 185);

  QLinearGradient body(tile.topLeft(), tile.bottomLeft());
  body.setColorAt(0, installerHex(0xF2B45C));
  body.setColorAt(1, installerHex(0xC9761F));
  painter.fillPath(shape, body);

  painter.save();
  painter.setClipPath(shape);
  painter.setBrush(Qt::NoBrush);
  auto light = installerHex(0xFFF8EC);
  for (const auto& [y, alpha] : {std::pair{640.0, 0.35}, std::pair{700.0, 0.22}}) {
    light.setAlphaF(static_cast<float>(alpha));
    painter.setPen(QPen(light, 14, Qt::SolidLine, Qt::RoundCap));
    QPainterPath wave(QPointF(60, y));
    wave.cubicTo(QPointF(260, y - 90), QPointF(400, y + 100), QPointF(560, y));
    wave.cubicTo(QPointF(720, y - 100), QPointF(860, y - 90), QPointF(980, y - 10));
    painter.drawPath(wave);
  }
  painter.restore();

  // The arrow and the tray it drops into, in the window's off-white.
  const auto ink = installerHex(0xF6F4EF);
  painter.setPen(QPen(ink, 64, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(512, 250), QPointF(512, 560));
  QPainterPath head(QPointF(380, 440));
  head.lineTo(QPointF(512, 572));
  head.lineTo(QPointF(644, 440));
  painter.drawPath(head);
  QPainterPath tray(QPointF(300, 600));
  tray.lineTo(QPointF(300, 740));
  tray.lineTo(QPointF(724, 740));
  tray.lineTo(QPointF(724, 600));
  painter.drawPath(tray);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: make_icon OUTPUT.png SIZE\n";
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::cerr << "make_icon: the size must be a positive number of pixels\n";
    return 2;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.scale(size / 1024.0, size / 1024.0);
    drawIcon(painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::cerr << "make_icon: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
