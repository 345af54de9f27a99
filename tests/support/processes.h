// Looking at processes that a test started, directly or through a tool.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace varnello::testing {

// Whether the process `pid` still runs: it exists and is not a zombie waiting for its parent.
bool isRunning(pid_t pid);

// Whether the process `pid` has stopped running within `limit`. A process that got SIGKILL takes
// the system a moment to end, all the more when it is nobody's child any more.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace varnello::testing
