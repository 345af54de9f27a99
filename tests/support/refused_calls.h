// Makes system calls fail on purpose, for tests of the paths that only a refusing system takes.
#pragma once

#include <array>
#include <cstdint>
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

// One system call as a seccomp filter sees it: the thread that made it (its id in /proc) and its
// arguments.
struct SystemCall {
  int thread = 0;
  std::array<std::uint64_t, 6> arguments{};
};

// Runs `body` to its end on a thread of its own, on which every call of system call `number` waits
// while `refusal` judges it on the calling thread: 0 lets the call go ahead as it was made, an
// error number fails it with that error without making it. The threads and programs that `body`
// starts are judged too; other threads are unaffected. Returns false, without running `body`,
// when the system will not install the filter; exceptions from `body` are passed on.
bool runRefusingCallsWhere(long number,
                           const std::function<int(const SystemCall&)>& refusal,
                           const std::function<void()>& body);

}  // namespace varnello::testing
