// The one installer window: a frameless, fixed-size top-level window with the client-side
// titlebar above the installer view. Closing it (its close control, Ctrl+W, Ctrl+Q, the window
// system, or the run's terminate hook) runs the view's removal hook first; the application quits
// when it is closed. Main thread.
#pragma once

#include <QWidget>

#include "app/bootstrap_view.h"
#include "app/installer_titlebar.h"

namespace varnello::app {

class BootstrapWindow final : public QWidget {
  Q_OBJECT

 public:
  // The run's terminate hook in `dependencies` is replaced: it closes this window.
  BootstrapWindow(BootstrapModel::Dependencies dependencies,
                  BootstrapView::Environment environment);

  BootstrapView* view() const noexcept { return view_; }
  InstallerTitlebar* titlebar() const noexcept { return titlebar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  InstallerTitlebar* titlebar_ = nullptr;
  BootstrapView* view_ = nullptr;
};

}  // namespace varnello::app
