#include "support/refused_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnello::testing {
namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

// Installs a seccomp filter for the calling thread alone (without a flag of its own the filter is
// the thread's, not the process's): a call of a foreign architecture is allowed, every other is
// judged by `calls`, which starts with the call's number loaded. seccomp's result, or -1.
long filterThisThread(std::initializer_list<sock_filter> calls, unsigned flags) {
  constexpr auto kNumber = static_cast<unsigned>(offsetof(seccomp_data, nr));
  constexpr auto kArch = static_cast<unsigned>(offsetof(seccomp_data, arch));
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
  };
  program.insert(program.end(), calls);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return -1;
  }
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
}

// The mode-changing calls return EPERM on the calling thread.
bool refuseModeChangesOnThisThread() {
  constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  return filterThisThread(
             {
#ifdef __NR_chmod
                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 3, 0),
#else
                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 3, 0),
#endif
                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 2, 0),
                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
                 BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                 BPF_STMT(BPF_RET | BPF_K, kRefuse),
             },
             0) == 0;
}

// Every exchanging renameat2 of the calling thread goes to a listener; returns the listener's
// descriptor, or -1.
int notifyExchangesOnThisThread() {
  constexpr auto kFlags = static_cast<unsigned>(offsetof(seccomp_data, args[4]));
  return static_cast<int>(filterThisThread(
      {
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
          // The low half of the flags argument.
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
          BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      SECCOMP_FILTER_FLAG_NEW_LISTENER));
}

// Every call of system call `number` on the calling thread goes to a listener; returns the
// listener's descriptor, or -1.
int notifyCallOnThisThread(long number) {
  return static_cast<int>(filterThisThread(
      {
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      SECCOMP_FILTER_FLAG_NEW_LISTENER));
}

using Answer = std::function<void(const seccomp_notif& request, seccomp_notif_resp& response)>;

// Answers the listener's notifications as `answer` fills each response in, until `done` is set
// and no task uses the filter any more, or until the last one is gone.
void answerNotifications(int listener, const Answer& answer, const std::atomic<bool>& done) {
  for (;;) {
    pollfd waiting{listener, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 50);
    if (ready > 0 && (waiting.revents & POLLIN) != 0) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        continue;
      }
      seccomp_notif_resp response{};
      response.id = request.id;
      answer(request, response);
      (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
      continue;
    }
    if ((ready > 0 && (waiting.revents & POLLHUP) != 0) || (ready == 0 && done)) {
      return;
    }
  }
}

// Runs `body` on a thread of its own under the filter that `notify` installs there, answering its
// notifications on the calling thread with `answer`. False, without running `body`, when the
// filter cannot be installed; an exception from `body` is passed on.
bool runWithNotifiedCalls(const std::function<int()>& notify,
                          const Answer& answer,
                          const std::function<void()>& body) {
  std::atomic<int> listener = -2;
  std::atomic<bool> done = false;
  std::exception_ptr failure;
  std::thread filtered([&] {
    const int fd = notify();
    listener = fd;
    listener.notify_one();
    if (fd < 0) {
      return;
    }
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  listener.wait(-2);
  const int fd = listener;
  if (fd >= 0) {
    answerNotifications(fd, answer, done);
  }
  filtered.join();
  if (fd >= 0) {
    ::close(fd);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return fd >= 0;
}

}  // namespace

bool runWithExchangesRefusedAfter(int allowed, int error, const std::function<void()>& body) {
  int answered = 0;
  return runWithNotifiedCalls(
      notifyExchangesOnThisThread,
      [&](const seccomp_notif&, seccomp_notif_resp& response) {
        if (answered++ < allowed) {
          response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        } else {
          response.error = -error;
        }
      },
      body);
}

bool runPausingAtTheFirst(long number,
                          const std::function<void()>& meanwhile,
                          const std::function<void()>& body) {
  bool paused = false;
  std::exception_ptr failure;
  const bool installed =
      runWithNotifiedCalls([number] { return notifyCallOnThisThread(number); },
                           [&](const seccomp_notif&, seccomp_notif_resp& response) {
                             if (!std::exchange(paused, true)) {
                               try {
                                 meanwhile();
                               } catch (...) {
                                 failure = std::current_exception();
                               }
                             }
                             response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                           },
                           body);
  if (failure) {
    std::rethrow_exception(failure);
  }
  return installed;
}

bool runRefusingCallsWhere(long number,
                           const std::function<int(const SystemCall&)>& refusal,
                           const std::function<void()>& body) {
  return runWithNotifiedCalls([number] { return notifyCallOnThisThread(number); },
                              [&](const seccomp_notif& request, seccomp_notif_resp& response) {
                                SystemCall call{.thread = static_cast<int>(request.pid)};
                                std::copy(std::begin(request.data.args),
                                          std::end(request.data.args), call.arguments.begin());
                                if (const int error = refusal(call); error != 0) {
                                  response.error = -error;
                                } else {
                                  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                                }
                              },
                              body);
}

bool runWithModeChangesRefused(const std::function<void()>& body) {
  bool installed = false;
  std::exception_ptr failure;
  std::thread([&] {
    installed = refuseModeChangesOnThisThread();
    if (!installed) {
      return;
    }
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return installed;
}

}  // namespace varnello::testing
