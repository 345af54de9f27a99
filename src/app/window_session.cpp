#include "app/window_session.h"

#include <QApplication>
#include <optional>
#include <system_error>
#include <utility>

#include "app/bootstrap_window.h"
#include "app/quit_signals.h"
#include "app/run_wind_down.h"

namespace varnello::app {

int runInstallerWindow(BootstrapModel::Dependencies dependencies,
                       BootstrapView::Environment environment,
                       QtMainQueue& queue,
                       const std::function<void(QWidget& window)>& opened) {
  // Reports until the wind-down is over; its handling of the signals stays after that, so that
  // neither a second signal during the wind-down nor one while the process ends cuts either short.
  // Without a descriptor left for its pipe the installer still runs; the signals then end it
  // without clean-up, as they would with no handling at all.
  std::optional<QuitSignals> quitSignals;
  try {
    quitSignals.emplace();
  } catch (const std::system_error&) {
  }
  std::optional<platform::TaskHandle> run;
  int status = 0;
  {
    BootstrapWindow window(std::move(dependencies), std::move(environment));
    if (quitSignals) {
      QObject::connect(&*quitSignals, &QuitSignals::received, &window, &QWidget::close);
    }
    window.show();
    if (opened) {
      opened(window);
    }
    status = QApplication::exec();
    run = window.view()->model().operation();
  }
  letRunWindDown(run);
  // Whatever a run that did not end in time still posts is dropped from here on.
  queue.close();
  return status;
}

}  // namespace varnello::app
