// A disk for a download's writes that the test controls, as the write call of a partial file:
// it can make every write slow, hold writes up until the test lets them go (as a slow or full
// disk does), and fail them. The write call holds the disk, so a writer thread that outlives its
// download still finds it.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "download/partial_file.h"

namespace varnello::testing {

class HeldDisk : public std::enable_shared_from_this<HeldDisk> {
 public:
  struct Plan {
    int holdFrom = 0;  // writes from this one on (1 for the first) wait for release(); 0: none
    int failFrom = 0;  // writes from this one on fail with `error`, once let go; 0: none
    int error = ENOSPC;
    std::chrono::milliseconds delay{0};  // how long each write takes
  };

  static std::shared_ptr<HeldDisk> make(Plan plan) {
    return std::shared_ptr<HeldDisk>(new HeldDisk(plan));
  }

  download::WriteCall writeCall() {
    return [disk = shared_from_this()](int fd, const void* data, std::size_t size, off_t offset) {
      return disk->write(fd, data, size, offset);
    };
  }

  // Lets every write that is held up, or will be, go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // Waits until `count` writes have begun (held up or not).
  bool waitForStarted(int count, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return started_ >= count; });
  }
  // Waits until `count` writes have returned.
  bool waitForEnded(int count, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return ended_ >= count; });
  }

  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Bytes that the writes which ended have put into the file.
  std::int64_t bytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytesWritten_;
  }

 private:
  explicit HeldDisk(Plan plan) : plan_(plan) {}

  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) {
    int number = 0;
    {
      std::unique_lock lock(mutex_);
      number = ++started_;
      changed_.notify_all();
      if (plan_.holdFrom > 0 && number >= plan_.holdFrom) {
        changed_.wait(lock, [this] { return released_; });
      }
    }
    std::this_thread::sleep_for(plan_.delay);
    const bool fails = plan_.failFrom > 0 && number >= plan_.failFrom;
    const ssize_t written = fails ? -1 : ::pwrite(fd, data, size, offset);
    const int error = fails ? plan_.error : errno;
    {
      std::lock_guard lock(mutex_);
      ++ended_;
      bytesWritten_ += written > 0 ? written : 0;
    }
    changed_.notify_all();
    errno = error;
    return written;
  }

  const Plan plan_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;  // guarded by mutex_, as the rest
  int ended_ = 0;
  std::int64_t bytesWritten_ = 0;
  bool released_ = false;
};

}  // namespace varnello::testing
