// The installer window's life in the process, from showing it to the moment nothing of the run
// is left to wait for.
#pragma once

#include <QWidget>
#include <functional>

#include "app/bootstrap_view.h"
#include "app/qt_main_queue.h"
#include "control/bootstrap_model.h"

namespace varnello::app {

// Shows the installer window over `dependencies` and runs the event loop until the window has
// closed: by its controls, by the run's hand-off, or by SIGTERM, SIGINT or SIGHUP, each of which
// closes it the same way (cancel the run, remove the staging folder, quit). The window then goes
// away at once, the cancelled run gets up to kWindDownLimit to end its tools and remove what it
// made while the loop still serves `queue`, and `queue` is closed. `opened`, when given, is called
// with the window right after it is shown. Returns the loop's exit status. Main thread, with the
// application object alive; blocks until the end.
int runInstallerWindow(BootstrapModel::Dependencies dependencies,
                       BootstrapView::Environment environment,
                       QtMainQueue& queue,
                       const std::function<void(QWidget& window)>& opened = {});

}  // namespace varnello::app
