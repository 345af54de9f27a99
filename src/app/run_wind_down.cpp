#include "app/run_wind_down.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace varnello::app {

void letRunWindDown(const std::optional<platform::TaskHandle>& run,
                    std::chrono::milliseconds limit) {
  if (!run || run->isFinished()) {
    return;
  }
  const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
  // Wakes the wait below at the limit even when nothing else arrives; armed again on every turn,
  // since a timer may fire a little before its time.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  // The run ends in a step posted to the main queue, so it can only finish while an event is
  // handled: checking after each one is enough.
  while (!run->isFinished() && !deadline.hasExpired()) {
    wake.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace varnello::app
