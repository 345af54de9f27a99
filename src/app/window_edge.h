// The frameless window's edge: a 1-pixel line just inside the window's border, in the dark line
// colour at low opacity, so that the window stands out from a light desktop as well as a dark one
// where the window system draws no frame or shadow around it. It takes no room: the widgets that
// fill the window draw it over their own content along the window's border. Main thread.
#pragma once

class QPainter;
class QWidget;

namespace varnello::app {

// Paints the part of the window's edge that falls on `widget`, with `painter` open on it.
void paintWindowEdge(QPainter& painter, const QWidget& widget);

}  // namespace varnello::app
