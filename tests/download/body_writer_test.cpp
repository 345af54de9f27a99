#include "download/body_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_fixture.h"
#include "download/held_disk.h"
#include "platform/error_domains.h"
#include "support/files.h"

namespace varnello::download {
namespace {

using testing::HeldDisk;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1024 * 1024;

// Waits until `done` holds, for at most `within`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The reports of one writer, from its thread.
struct Reports {
  std::vector<std::int64_t> values() const {
    std::lock_guard lock(mutex);
    return list;
  }
  mutable std::mutex mutex;
  std::vector<std::int64_t> list;
};

class BodyWriterTest : public ::testing::Test {
 protected:
  // A writer of a partial file behind `offset` bytes of room, through `disk`.
  void make(HeldDisk::Plan plan, std::int64_t offset = 0) {
    disk = HeldDisk::make(plan);
    file = std::make_shared<PartialFile>(destination, offset, disk->writeCall());
    writer = std::make_unique<BodyWriter>(report, [this] { ++wakes; });
    writer->start(file, offset);
  }

  testing::TempDir dir;
  const std::filesystem::path destination = dir / "Download.bin";
  Reports reports;
  // Every report counts only bytes that are already in the file.
  const BodyWriter::Report report = [this](std::int64_t total) {
    EXPECT_LE(total, disk->bytesWritten());
    std::lock_guard lock(reports.mutex);
    reports.list.push_back(total);
  };
  std::atomic<int> wakes = 0;
  std::shared_ptr<HeldDisk> disk;
  std::shared_ptr<PartialFile> file;
  std::unique_ptr<BodyWriter> writer;
};

TEST_F(BodyWriterTest, WritesTheBodyAtItsPlaceAndReportsEachChunkOnceItIsWritten) {
  const std::int64_t offset = 4096 + 3;
  make({}, offset);
  const auto body = testing::patternBytes(3 * kMiB + 5);
  // In the connection's pieces, with a flush after 304,000 bytes, as bytes that waited too long
  // would cause.
  const std::size_t piece = 16'000;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    ASSERT_TRUE(writer->append(body.data() + at, std::min(piece, body.size() - at)));
    if (at + piece == 304'000) {
      ASSERT_TRUE(writer->flush());
    }
  }
  ASSERT_TRUE(writer->finish());
  file->commit(destination);
  EXPECT_TRUE(testing::readFile(destination) ==
              std::string(static_cast<std::size_t>(offset), '\0') + body);
  // The flush's count, then one per MiB from there, then the end.
  EXPECT_EQ(reports.values(),
            (std::vector<std::int64_t>{304'000, 304'000 + kMiB, 304'000 + 2 * kMiB, 3 * kMiB + 5}));
  EXPECT_EQ(wakes, 0);
}

TEST_F(BodyWriterTest, OnlyAFewPiecesAreInFlightAndStoppingWaitsForNoWriteTheDiskHoldsUp) {
  make({.holdFrom = 1});
  std::atomic<int> appended = 0;
  std::atomic<bool> interrupted = false;
  std::thread transfer([&] {
    const std::string piece(BodyWriter::kPieceBytes, 'x');
    for (std::size_t i = 0; i < 3 * BodyWriter::kPieces; ++i) {
      if (!writer->append(piece.data(), piece.size())) {
        interrupted = true;
        return;
      }
      ++appended;
    }
  });
  ASSERT_TRUE(disk->waitForStarted(1));
  // The first piece is being written and the others wait for it; the next one waits for room.
  const int inFlight = static_cast<int>(BodyWriter::kPieces) - 1;
  ASSERT_TRUE(eventually([&] { return appended == inFlight; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(appended, inFlight);

  // A cancellation reaches the transfer thread while it waits for room.
  writer->interrupt();
  EXPECT_TRUE(eventually([&] { return interrupted.load(); }, 5s));
  transfer.join();
  EXPECT_FALSE(writer->flush());

  const auto before = std::chrono::steady_clock::now();
  writer->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // The writer thread still holds the file, inside its write; once the disk lets that go, it
  // writes nothing more, reports nothing and lets the file go.
  const std::weak_ptr<PartialFile> held = file;
  file->remove();
  file.reset();
  EXPECT_FALSE(held.expired());
  disk->release();
  EXPECT_TRUE(eventually([&] { return held.expired(); }));
  EXPECT_EQ(disk->started(), 1);
  EXPECT_TRUE(reports.values().empty());
  EXPECT_TRUE(testing::entriesOf(dir.path()).empty());
}

TEST_F(BodyWriterTest, AFailedWriteWakesTheTransferThreadAndEndsTheWriting) {
  struct Case {
    const char* name;
    int failFrom;
  };
  // The first write, and one after a report.
  const Case cases[] = {{"first write", 1}, {"after the first chunk", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.list.clear();
    wakes = 0;
    make({.failFrom = c.failFrom});
    const std::string piece(BodyWriter::kPieceBytes, 'x');
    std::exception_ptr error;
    for (int i = 0; i < 40 && !error; ++i) {
      try {
        ASSERT_TRUE(writer->append(piece.data(), piece.size()));
      } catch (...) {
        error = std::current_exception();
      }
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(testing::codeInChain(error, platform::cocoaDomain()),
              static_cast<int>(platform::CocoaError::fileWriteOutOfSpace));
    EXPECT_EQ(testing::codeInChain(error, platform::posixDomain()), ENOSPC);
    EXPECT_TRUE(eventually([&] { return wakes == 1; }));
    EXPECT_THROW((void)writer->flush(), std::system_error);
    EXPECT_THROW((void)writer->finish(), std::system_error);
    writer->stop();
    EXPECT_EQ(disk->started(), c.failFrom);
    EXPECT_EQ(reports.values(),
              c.failFrom > 8 ? std::vector<std::int64_t>{kMiB} : std::vector<std::int64_t>{});
    EXPECT_EQ(wakes, 1);
  }
}

}  // namespace
}  // namespace varnello::download
