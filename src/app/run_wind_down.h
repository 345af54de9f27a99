// The last moments of the installer after its window has closed: the run that closing cancelled
// still has to end its tools and remove what it made (the expansion folder, a partial download),
// and its steps resume only through the main queue.
#pragma once

#include <chrono>
#include <optional>

#include "platform/task.h"

namespace varnello::app {

// Long enough for a stopped tool's grace and the removals after it; short enough that a run
// that does not end (a stage that ignores cancellation) does not keep a closed installer.
inline constexpr std::chrono::milliseconds kWindDownLimit{2000};

// Serves the event loop, and so the main queue, until `run` has finished or `limit` has passed;
// returns at once without a run or with a finished one. It sleeps while no event arrives. Main
// thread, after the window closed and with the application object alive.
void letRunWindDown(const std::optional<platform::TaskHandle>& run,
                    std::chrono::milliseconds limit = kWindDownLimit);

}  // namespace varnello::app
