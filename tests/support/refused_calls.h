// Makes system calls fail on purpose, for tests of the paths that only a refusing system takes.
#pragma once

#include <functional>

namespace varnello::testing {

// Runs `body` to its end on a thread of its own, on which every call that changes a file's mode
// (chmod, fchmod, fchmodat) fails with EPERM. Other threads are unaffected, and the refusal ends
// with the thread. Returns false, without running `body`, when the system will not install the
// filter; exceptions from `body` are passed on.
bool runWithModeChangesRefused(const std::function<void()>& body);

}  // namespace varnello::testing
