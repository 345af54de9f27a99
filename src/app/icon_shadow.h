// The icon as the window shows it: scaled to a square and laid over its soft drop shadow.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace varnello::app {

// Room around the icon that the shadow may cover, on every side.
inline constexpr int kIconShadowMargin = 32;

// `icon` at `size` x `size` device-independent pixels with a black shadow at opacity 0.16, blurred
// by 14 and moved 8 down, on a transparent pixmap kIconShadowMargin larger on each side. Rendered
// once for `devicePixelRatio`. Main thread.
QPixmap iconWithShadow(const QIcon& icon, int size, qreal devicePixelRatio);

}  // namespace varnello::app
