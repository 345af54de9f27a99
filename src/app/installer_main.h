// The whole installer process after the transfer library is set up: the application object, the
// one window over `bundle`, and Qt's event loop until the window closes and a cancelled run has
// wound down (see runInstallerWindow).
#pragma once

#include <functional>

#include "platform/bundle.h"

class QWidget;

namespace varnello::app {

// Runs the installer and returns the exit status. `opened`, when given, is called with the window
// right after it is shown (benchmarks watch its first frame). Main thread; blocks until the end.
int runInstaller(int argc,
                 char* argv[],
                 const platform::Bundle& bundle,
                 const std::function<void(QWidget& window)>& opened = {});

}  // namespace varnello::app
