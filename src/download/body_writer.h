// Writes a download's body into its partial file on a thread of the download's own, so that the
// transfer thread goes back to the connection while the system copies the bytes into its cache
// and the disk is asked to write them.
//
// The transfer thread gathers the body into pieces of kPieceBytes and hands each full piece
// over; the writer thread writes the pieces in order, each at its place in the file, and reports
// the body bytes written once a chunk of kReportBytes has been written since the last report, and
// when the transfer thread asks (flush(), finish()). A report follows the write it counts, so it
// never counts a byte that is not in the file yet.
//
// Memory is bounded: there are kPieces pieces, the one the transfer thread gathers into
// included. While every one of them waits for its write or is being written, the transfer thread
// waits before it gathers more, so that a slow disk slows the transfer down rather than filling
// the memory.
//
// Threads: start(), append(), flush(), rethrowFailure(), finish(), stop() and askedToReport() on
// the transfer thread only; interrupt() on any thread, from construction until destruction. The
// report and the wake (see the constructor) run on the writer thread and never after stop() has
// returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "download/partial_file.h"

namespace varnello::download {

class BodyWriter {
 public:
  // A piece stays far smaller than a chunk because the copy into the file runs at its fastest
  // while the bytes just gathered are still in the processors' caches: writes of a whole chunk
  // took twice the system time.
  static constexpr std::size_t kPieceBytes = 131'072;
  // At most eight pieces in flight (gathered, waiting for their write or being written): 1 MiB in
  // all, whatever the size of the body. Enough for the writer to fall behind for a while (the
  // system's page allocation takes its time now and then) without holding up the transfer.
  static constexpr std::size_t kPieces = 8;
  // A thousand reports per GiB, rather than one for each piece.
  static constexpr std::int64_t kReportBytes = 1'048'576;

  // Receives the body bytes written so far.
  using Report = std::function<void(std::int64_t bodyBytesWritten)>;

  // Writes nothing yet and starts no thread. `report` (may be empty) must outlive the last
  // stop() or finish(), and `wake` is called once when a write has failed, so that a transfer
  // thread that waits for its connection looks at the writer again; neither may throw, and both
  // must return quickly: the writer waits for them.
  BodyWriter(const Report& report, std::function<void()> wake);
  // stop().
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Allocates the pieces and starts the writer thread, which writes the body into `file` from
  // `bodyOffset` on. Throws std::bad_alloc or std::system_error when it cannot; nothing runs
  // then.
  void start(std::shared_ptr<PartialFile> file, std::int64_t bodyOffset);

  // Appends `size` bytes to the body, handing each piece over as it fills. Waits while every
  // piece is in flight. Returns false at once when interrupt() has been called; the bytes are
  // then dropped. Rethrows the error of a write that failed (the file manager's); nothing more
  // is written after it.
  bool append(const char* data, std::size_t size);

  // Hands over whatever has been gathered, however little, to be written and reported, so that
  // a slow connection still reaches the file and shows its progress; with nothing left to
  // report, hands over nothing. Returns and throws as append().
  bool flush();

  // Rethrows the error of a write that failed, if one has.
  void rethrowFailure() const;

  // flush(), then waits until every byte appended is written and reported and the writer thread
  // has ended. Returns false when interrupt() came first, with the writer still running (stop()
  // ends it); rethrows a write's error.
  bool finish();

  // Ends the writing: no write starts and no report or wake is called after this returns, and
  // bytes not written yet are dropped. A write in progress is not waited for: a write can take
  // as long as the disk does, or for ever, and a cancelled download ends at once. The thread then
  // ends on its own once that write returns, keeping what it uses (the file among it) until then.
  // Idempotent.
  void stop() noexcept;

  // Makes a waiting append(), flush() or finish() return false, and every later one. Any thread.
  void interrupt() noexcept;

  // The body bytes handed over up to the last piece that will be reported once written: those
  // that are or will be reported without another flush().
  std::int64_t askedToReport() const noexcept { return askedToReport_; }

 private:
  struct State;

  // Hands the gathered piece over, to be reported once written when `report`, and waits until
  // the next piece is free to gather into.
  bool handOver(bool report);
  // What append(), flush() and finish() do once the transfer thread holds no free piece.
  bool ended() const;

  std::shared_ptr<State> state_;  // shared with the writer thread, which may outlive this
  // The transfer thread's.
  std::uint64_t pieces_ = 0;  // pieces handed over; the next one gathers into pieces_ % kPieces
  bool holding_ = false;      // whether that piece is free: false before start() and once ended
  std::size_t gathered_ = 0;  // bytes in the piece being gathered
  std::int64_t handed_ = 0;   // body bytes handed over
  std::int64_t askedToReport_ = 0;  // see askedToReport()
  std::thread thread_;
};

}  // namespace varnello::download
