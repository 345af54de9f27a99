// The backdrop's line drawing: three soft curves and two faint diagonals, authored in a 500 x 340
// design space and stretched per axis to whatever size it is drawn at. It has no state and never
// animates. Main thread, like all painting.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <vector>

namespace varnello::app {

class InstallerWaves {
 public:
  static constexpr double kDesignWidth = 500;
  static constexpr double kDesignHeight = 340;

  struct Stroke {
    QColor colour;
    QPainterPath path;  // in the coordinates of the size asked for
  };

  // The five strokes in drawing order, each design point (x, y) placed at
  // (x * width / 500, y * height / 340).
  static std::vector<Stroke> strokes(QSizeF size);

  // Draws the strokes antialiased with 1-pixel pens, whatever the size.
  static void paint(QPainter& painter, QSizeF size);
};

}  // namespace varnello::app
