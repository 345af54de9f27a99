// The system font at a size given in device-independent pixels, whatever the screen's DPI.
#pragma once

#include <QFont>

namespace varnello::app {

QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);

}  // namespace varnello::app
