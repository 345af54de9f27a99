// The fair reference for the start-up benchmark: a plain Qt Widgets window of the installer
// window's size with the same content and style (a title label, the 112-pixel icon, a progress
// bar, two status lines, accessible names, the Fusion style and the installer's palette and
// fonts), made of stock widgets only. It prints the monotonic clock (ns) once its first paint has
// been flushed, then quits. Its one argument is the installer bundle, whose icon it shows.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include "app/installer_fonts.h"
#include "app/installer_palette.h"
#include "first_frame_clock.h"

namespace {

using namespace varnello::app;

// The installer's sizes, in device-independent pixels.
constexpr int kWidth = 500;
constexpr int kHeight = 336;
constexpr int kIconSize = 112;
constexpr int kTextWidth = 460;

class PlainWindow final : public QWidget {
 public:
  explicit PlainWindow(const QString& bundle) {
    setWindowTitle(QStringLiteral("Install " VARNELLO_DISPLAY_NAME));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 54, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Installing " VARNELLO_DISPLAY_NAME), this);
    auto titleFont = systemFont(25, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.25);
    title->setFont(titleFont);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* icon = new QLabel(this);
    icon->setPixmap(
        QPixmap(bundle + QStringLiteral("/Contents/Resources/AppIcon.png"))
            .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addSpacing(22);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setFixedSize(240, 4);
    bar->setValue(0);
    bar->setAccessibleName(QStringLiteral("Installation progress"));
    layout->addSpacing(23);
    layout->addWidget(bar, 0, Qt::AlignHCenter);

    layout->addSpacing(14);
    for (const auto* text :
         {"Downloading " VARNELLO_DISPLAY_NAME " 2026.1\u2026", "0.0 MB of 1,073.7 MB"}) {
      auto* line = new QLabel(QString::fromUtf8(text), this);
      line->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      line->setWordWrap(true);
      line->setMaximumWidth(kTextWidth);
      line->setFont(systemFont(12.5));
      layout->addWidget(line, 0, Qt::AlignHCenter);
      layout->addSpacing(3);
    }
    layout->addStretch(1);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (auto* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(style);
  }
  QApplication::setPalette(palette::lightPalette());
  PlainWindow window(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
  const varnello::bench::FirstFrame watch(window);
  window.show();
  return QApplication::exec();
}
