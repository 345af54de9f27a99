/*
 * Draws the window's border as four one-pixel strips in the widget's own coordinates, then puts
 * the painter's state back as it was.
 */
#include "app/window_edge.h"

#include <QPainter>
#include <QWidget>

#include "app/installer_palette.h"

namespace varnello::app {

void paintWindowEdge(QPainter& painter, const QWidget& widget) {
  const QWidget* window = widget.window();
  // The window's rectangle in the widget's coordinates; the painter's clip keeps the rest out.
  const QRect edge(widget.mapFrom(window, QPoint(0, 0)), window->size());
  const auto colour = palette::withOpacity(palette::kDarkLine, palette::kEdgeOpacity);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(edge.left(), edge.top(), edge.width(), 1), colour);
  painter.fillRect(QRect(edge.left(), edge.bottom(), edge.width(), 1), colour);
  // The side strips skip the first and last rows: at height 100 they cover rows 1 to 98, so no
  // translucent corner pixel is blended twice.
  painter.fillRect(QRect(edge.left(), edge.top() + 1, 1, edge.height() - 2), colour);
  painter.fillRect(QRect(edge.right(), edge.top() + 1, 1, edge.height() - 2), colour);
  painter.restore();
}

}  // namespace varnello::app
