#include "app/installer_titlebar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/installer_palette.h"
#include "app/window_edge.h"

namespace varnello::app {
namespace {

constexpr int kControlSize = 20;
constexpr int kControlInset = 6;
constexpr int kGlyph = 8;          // the cross and the bar of the controls
constexpr double kGlyphPen = 1.2;  // before it is fitted to the device's pixels

enum class Control { minimise, close };

// A titlebar control: a small muted glyph on a round hover spot, no bezel.
class ControlButton final : public QToolButton {
 public:
  ControlButton(Control control, QWidget* parent) : QToolButton(parent), control_(control) {
    setFixedSize(kControlSize, kControlSize);
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(installerHex(palette::kTrack));
      painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // The pen is a whole number of device pixels wide and lies across whole pixels: a stroke
    // centred on a pixel boundary would show as two half-strength rows. The bar's ends fall on
    // pixel boundaries, the cross's on pixel centres.
    const qreal ratio = painter.device()->devicePixelRatioF();
    const qreal devicePen = std::max<qreal>(1, std::round(kGlyphPen * ratio));
    const qreal shift = std::fmod(devicePen, 2) == 1 ? 0.5 / ratio : 0;
    const QPointF centre = QRectF(rect()).center();
    const double half = kGlyph / 2.0;
    QPen pen(installerHex(isDown() ? palette::kTitle : palette::kMuted), devicePen / ratio);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    if (control_ == Control::close) {
      const QPointF middle = centre - QPointF(shift, shift);
      painter.drawLine(middle + QPointF(-half, -half), middle + QPointF(half, half));
      painter.drawLine(middle + QPointF(-half, half), middle + QPointF(half, -half));
    } else {
      const QPointF middle = centre - QPointF(0, shift);
      painter.drawLine(middle + QPointF(-half, 0), middle + QPointF(half, 0));
    }
  }

 private:
  Control control_;
};

}  // namespace

InstallerTitlebar::InstallerTitlebar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  minimise_ = new ControlButton(Control::minimise, this);
  minimise_->setAccessibleName(tr("Minimise"));
  close_ = new ControlButton(Control::close, this);
  close_->setAccessibleName(tr("Close"));
  connect(minimise_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
  connect(close_, &QToolButton::clicked, this, [this] { window()->close(); });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kControlInset, 0, kControlInset, 0);
  layout->setSpacing(2);
  layout->addStretch(1);
  layout->addWidget(minimise_);
  layout->addWidget(close_);
}

void InstallerTitlebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), installerHex(palette::kBackground));
  paintWindowEdge(painter, *this);
}

void InstallerTitlebar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (auto* handle = window()->windowHandle()) {
      handle->startSystemMove();
    }
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace varnello::app
