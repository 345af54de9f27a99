#include "app/installer_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace varnello::app {

QFont systemFont(double pixels, QFont::Weight weight) {
  auto font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Pixel sizes are whole numbers in Qt; a point size carries the fraction (12.5 pixels).
  const auto* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  font.setPointSizeF(pixels * 72.0 / dpi);
  font.setWeight(weight);
  return font;
}

}  // namespace varnello::app
