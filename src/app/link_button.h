// A button drawn like a hyperlink: its underlined title in the text colour, without a bezel.
#pragma once

#include <QPushButton>

namespace varnello::app {

class LinkButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit LinkButton(const QString& title, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnello::app
