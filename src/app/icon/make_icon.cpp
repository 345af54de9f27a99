// Draws an application icon and writes it as a PNG. The installer's ("installer", the default) is
// a rounded gold tile with the backdrop's soft curves and an arrow coming down into a tray; the
// target app's ("app") is a dark tile with the same curves in gold and a broad gold V. Run by the
// build; takes the output path, the size in pixels and the design.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/installer_palette.h"

namespace {

using varnello::app::installerHex;

// Everything is drawn in a 1024-unit square and scaled to the size asked for. The tile: a rounded
// square with a top-to-bottom gradient and two soft curves in `curve` across its lower part.
void drawTile(QPainter& painter, std::uint32_t top, std::uint32_t bottom, std::uint32_t curve) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(100, 100, 824, 824);
  QPainterPath shape;
  shape.addRoundedRect(tile, 185, 185);

  QLinearGradient body(tile.topLeft(), tile.bottomLeft());
  body.setColorAt(0, installerHex(top));
  body.setColorAt(1, installerHex(bottom));
  painter.fillPath(shape, body);

  painter.save();
  painter.setClipPath(shape);
  painter.setBrush(Qt::NoBrush);
  auto light = installerHex(curve);
  for (const auto& [y, alpha] : {std::pair{640.0, 0.35}, std::pair{700.0, 0.22}}) {
    light.setAlphaF(static_cast<float>(alpha));
    painter.setPen(QPen(light, 14, Qt::SolidLine, Qt::RoundCap));
    QPainterPath wave(QPointF(60, y));
    wave.cubicTo(QPointF(260, y - 90), QPointF(400, y + 100), QPointF(560, y));
    wave.cubicTo(QPointF(720, y - 100), QPointF(860, y - 90), QPointF(980, y - 10));
    painter.drawPath(wave);
  }
  painter.restore();
}

void drawInstallerIcon(QPainter& painter) {
  drawTile(painter, 0xF2B45C, 0xC9761F, 0xFFF8EC);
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

// The app itself: the window's dark line colour as a tile, its gold as a broad V over the curves.
void drawAppIcon(QPainter& painter) {
  drawTile(painter, 0x4A3F2E, 0x2A2218, 0xE0962F);
  painter.setPen(QPen(installerHex(0xF2B45C), 96, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath letter(QPointF(330, 300));
  letter.lineTo(QPointF(512, 700));
  letter.lineTo(QPointF(694, 300));
  painter.drawPath(letter);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string design = argc == 4 ? argv[3] : "installer";
  if ((argc != 3 && argc != 4) || (design != "installer" && design != "app")) {
    std::cerr << "usage: make_icon OUTPUT.png SIZE [installer|app]\n";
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
    if (design == "app") {
      drawAppIcon(painter);
    } else {
      drawInstallerIcon(painter);
    }
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::cerr << "make_icon: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
