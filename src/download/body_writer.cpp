#include "download/body_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace varnello::download {

struct BodyWriter::State {
  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::int64_t bodyEnd = 0;  // the body bytes up to the end of this piece
    bool report = false;
  };

  State(const Report& reportTo, std::function<void()> wakeTransfer)
      : report(&reportTo), wake(std::move(wakeTransfer)) {}

  void run() noexcept;
  void write(const Piece& piece, std::unique_lock<std::mutex>& lock);
  // Calls `call` without the lock, unless stop() has begun; stop() waits for it to return.
  template <class Call>
  void callOut(std::unique_lock<std::mutex>& lock, Call call);

  // Set at construction; only called before stop() returns.
  const Report* report;
  const std::function<void()> wake;
  // Set by start() before the thread starts, then the writer thread's. A piece belongs to the
  // transfer thread until it is handed over, then to the writer thread until it is written.
  std::shared_ptr<PartialFile> file;
  std::int64_t bodyOffset = 0;
  Piece pieces[kPieces];

  std::mutex mutex;
  std::condition_variable forWriter;    // a piece handed over, finishing or stopped
  std::condition_variable forTransfer;  // a piece written, a failure, an interruption, a call out
  // Guarded by mutex. Piece i is pieces[i % kPieces]; those from `written` to `handed` wait for
  // their write or are being written.
  std::uint64_t handed = 0;
  std::uint64_t written = 0;
  std::exception_ptr failure;  // the first failed write's; nothing is written after it
  bool finishing = false;      // no piece follows those handed over
  bool stopped = false;
  bool interrupted = false;
  bool writing = false;     // the writer thread is inside a write, without the lock
  bool callingOut = false;  // the writer thread is inside the report or the wake
};

void BodyWriter::State::run() noexcept {
  {
    std::unique_lock lock(mutex);
    while (true) {
      forWriter.wait(lock, [this] { return stopped || finishing || handed > written; });
      // Checked under the lock that stop() takes, so no write starts once it has begun.
      if (stopped || failure || handed == written) {
        break;
      }
      write(pieces[written % kPieces], lock);
      if (failure) {
        callOut(lock, [this] { wake(); });
        break;
      }
      ++written;
      forTransfer.notify_all();
    }
  }
  // Nothing of the transfer's is used any more; the file closes once its last holder lets go.
  file.reset();
}

void BodyWriter::State::write(const Piece& piece, std::unique_lock<std::mutex>& lock) {
  writing = true;
  lock.unlock();
  std::exception_ptr error;
  try {
    if (piece.size > 0) {
      file->writeAt(bodyOffset + piece.bodyEnd - static_cast<std::int64_t>(piece.size),
                    piece.bytes.get(), piece.size);
    }
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  writing = false;
  // Once stop() has begun the report may be gone with its owner (a writer that a held-up write
  // outlived stop() is detached): it is not even looked at.
  if (!error && !stopped && piece.report && *report) {
    callOut(lock, [&] {
      try {
        (*report)(piece.bodyEnd);
      } catch (...) {
        error = std::current_exception();
      }
    });
  }
  if (error) {
    failure = error;
    forTransfer.notify_all();
  }
}

template <class Call>
void BodyWriter::State::callOut(std::unique_lock<std::mutex>& lock, Call call) {
  if (stopped) {
    return;
  }
  callingOut = true;
  lock.unlock();
  call();
  lock.lock();
  callingOut = false;
  forTransfer.notify_all();
}

BodyWriter::BodyWriter(const Report& report, std::function<void()> wake)
    : state_(std::make_shared<State>(report, std::move(wake))) {}

BodyWriter::~BodyWriter() {
  stop();
}

void BodyWriter::start(std::shared_ptr<PartialFile> file, std::int64_t bodyOffset) {
  assert(!thread_.joinable() && pieces_ == 0 && "one start per writer");
  for (auto& piece : state_->pieces) {
    piece.bytes = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  }
  state_->file = std::move(file);
  state_->bodyOffset = bodyOffset;
  // The thread holds the state, so that it may go on after this writer (see stop()).
  thread_ = std::thread([state = state_] { state->run(); });
  holding_ = true;
}

bool BodyWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    if (!holding_) {
      return ended();
    }
    auto& piece = state_->pieces[pieces_ % kPieces];
    const auto part = std::min(size, kPieceBytes - gathered_);
    std::memcpy(piece.bytes.get() + gathered_, data, part);
    gathered_ += part;
    data += part;
    size -= part;
    if (gathered_ == kPieceBytes &&
        !handOver(handed_ + static_cast<std::int64_t>(gathered_) - askedToReport_ >=
                  kReportBytes)) {
      return ended();
    }
  }
  return true;
}

bool BodyWriter::flush() {
  if (!holding_) {
    return ended();
  }
  if (gathered_ == 0 && handed_ == askedToReport_) {
    rethrowFailure();
    return true;
  }
  return handOver(true) || ended();
}

void BodyWriter::rethrowFailure() const {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) {
    std::rethrow_exception(state_->failure);
  }
}

bool BodyWriter::finish() {
  if (!flush()) {
    return false;
  }
  auto& state = *state_;
  {
    std::unique_lock lock(state.mutex);
    state.finishing = true;
    state.forWriter.notify_one();
    state.forTransfer.wait(
        lock, [&] { return state.written == state.handed || state.failure || state.interrupted; });
    if (state.failure) {
      std::rethrow_exception(state.failure);
    }
    if (state.written != state.handed) {
      return false;
    }
  }
  // With every piece written and finishing set, the thread is on its way out.
  if (thread_.joinable()) {
    thread_.join();
  }
  return true;
}

void BodyWriter::stop() noexcept {
  holding_ = false;
  if (!thread_.joinable()) {
    return;
  }
  auto& state = *state_;
  bool writing = false;
  {
    std::unique_lock lock(state.mutex);
    state.stopped = true;
    state.forWriter.notify_one();
    state.forTransfer.wait(lock, [&] { return !state.callingOut; });
    writing = state.writing;
  }
  // A thread that is not inside a write ends at once; one that is may take as long as the disk,
  // and goes on alone, starting nothing more.
  if (writing) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void BodyWriter::interrupt() noexcept {
  {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
  }
  state_->forTransfer.notify_all();
}

bool BodyWriter::handOver(bool report) {
  auto& state = *state_;
  // The piece is the transfer thread's until `handed` passes it, under the lock.
  auto& piece = state.pieces[pieces_ % kPieces];
  piece.size = gathered_;
  piece.bodyEnd = handed_ + static_cast<std::int64_t>(gathered_);
  piece.report = report;
  std::unique_lock lock(state.mutex);
  holding_ = false;
  if (state.failure || state.interrupted) {
    return false;
  }
  ++state.handed;
  ++pieces_;
  handed_ = piece.bodyEnd;
  gathered_ = 0;
  if (report) {
    askedToReport_ = handed_;
  }
  // The writer, faster than the connection, mostly sleeps, and waking it is the dearest part of
  // a hand-over: it is woken once half the pieces wait, which leaves it those to write while the
  // next are gathered, and for a piece to report, so that no report waits for more bytes. A piece
  // left alone waits at most for a later hand-over or flush() (which the transfer makes within
  // 100 ms), finish() or stop(), each of which wakes the writer.
  if (report || state.handed - state.written >= kPieces / 2) {
    state.forWriter.notify_one();
  }
  state.forTransfer.wait(lock, [&] {
    return state.handed - state.written < kPieces || state.failure || state.interrupted;
  });
  if (state.failure || state.interrupted) {
    return false;
  }
  holding_ = true;
  return true;
}

bool BodyWriter::ended() const {
  rethrowFailure();
  return false;
}

}  // namespace varnello::download
