// The icon as the window shows it: scaled to a square and laid over its soft drop shadow.
#pragma once

#include <QImage>

namespace varnello::app {

// Room around the icon that the shadow may cover, on every side.
inline constexpr int kIconShadowMargin = 32;

// `icon` at `size` x `size` device-independent pixels with a black shadow at opacity 0.16, moved 8
// down and blurred by 14, on a transparent image kIconShadowMargin larger on each side, rendered
// for `devicePixelRatio`. The blur is measured in pixels of the application's own scale,
// `applicationRatio` (QGuiApplication::devicePixelRatio()), not in device-independent ones: on a
// screen of twice the density the soft edge would otherwise be half as wide. A null icon gives a
// transparent image. Image work only: any thread.
QImage iconWithShadow(const QImage& icon, int size, qreal devicePixelRatio, qreal applicationRatio);

// The icon as read, and the icon over its shadow as rendered ahead of the first paint for the
// ratio that the window is expected to have (null when none was rendered).
struct PreparedIcon {
  QImage image;
  QImage withShadow;
};

}  // namespace varnello::app
