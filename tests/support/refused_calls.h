// Makes system calls fail on purpose, for tests of the paths that only a refusing system takes.
#pragma once

#include <functional>

namespace varnello::testing {

// Runs `body` to its end on a thread of its own, on which every call that changes a file's mode
// (chmod, fchmod, fchmodat) fails with EPERM. Other threads are unaffected, and the refusal ends
// with the thread. Returns false, without running `body`, when the system will not install the
// filter; exceptions from `body` are passed on.
bool runWithModeChangesRefused(const std::function<void()>& body);

// Runs `body` to its end on a thread of its own, on which the first `allowed` renames that trade
// two items (renameat2 with RENAME_EXCHANGE) go ahead and every later one fails with `error`; the
// programs it starts count towards them. Other calls and other threads are unaffected. Returns
// false, without running `body`, when the system will not install the filter; exceptions from
// `body` are passed on.
bool runWithExchangesRefusedAfter(int allowed, int error, const std::function<void()>& body);

// Runs `body` to its end on a thread of its own, on which the first call of system call `number`
// (__NR_flock, say) waits until `meanwhile` has run on the calling thread, and then goes ahead as
// it was made: what another process could do between two steps of `body`. Other calls and other
// threads are unaffected. Returns false, without running either, when the system will not
// install the filter; exceptions from either are passed on.
bool runPausingAtTheFirst(long number,
                          const std::function<void()>& meanwhile,
                          const std::function<void()>& body);

}  // namespace varnello::testing
