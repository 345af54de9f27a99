#include "app/quit_signals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_errors.h"

namespace varnello::app {
namespace {

// The pipe's write end for the handler; -1 until the pipe exists. A lock-free atomic is one of the
// few things a signal handler may read.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct SignalPipe {
  int readEnd = -1;
  int writeEnd = -1;
};

// Made once and never closed: a handler still running on another thread while an instance goes
// away must never write into a descriptor whose number has been given to another file.
const SignalPipe& signalPipe() {
  static const SignalPipe pipe = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      platform::throwPosixError(errno, "pipe2");
    }
    gWriteEnd.store(ends[1]);
    return SignalPipe{ends[0], ends[1]};
  }();
  return pipe;
}

// Reads what is waiting in the pipe; calls `each` with every signal number.
template <class Each>
void drainPipe(int fd, Each each) {
  unsigned char bytes[64];
  ssize_t got = 0;
  while ((got = ::read(fd, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      each(bytes[i]);
    }
  }
}

extern "C" void forwardSignal(int number) {
  const int saved = errno;
  const int fd = gWriteEnd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // Non-blocking: when the pipe is full, a delivery is waiting to be read already.
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent), readEnd_(signalPipe().readEnd) {
  // What reached an earlier instance after it stopped listening is not this one's to answer.
  drainPipe(readEnd_, [](int) {});
  notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);

  struct sigaction action {};
  action.sa_handler = forwardSignal;
  ::sigemptyset(&action.sa_mask);
  // Other threads' blocking calls go on instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) {
    struct sigaction found {};
    if (::sigaction(signal, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

void QuitSignals::drain() {
  drainPipe(readEnd_, [this](int signal) { Q_EMIT received(signal); });
}

}  // namespace varnello::app
