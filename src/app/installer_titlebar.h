// The window's own titlebar: a strip in the content's background colour with minimise and close
// controls and no title text. Dragging it asks the window system to move the window. It exists
// because a system titlebar cannot be recoloured on Linux, so the window is frameless.
// Main thread.
#pragma once

#include <QWidget>

class QToolButton;

namespace varnello::app {

class InstallerTitlebar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 28;

  explicit InstallerTitlebar(QWidget* parent = nullptr);

  QToolButton* closeButton() const noexcept { return close_; }
  QToolButton* minimiseButton() const noexcept { return minimise_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QToolButton* close_ = nullptr;
  QToolButton* minimise_ = nullptr;
};

}  // namespace varnello::app
