// An open file, closed on every path. Reads and writes are positioned (pread/pwrite), so one
// handle has no hidden offset, and each call transfers all it was asked for unless the file ends
// first. Every failure is thrown as a file-manager error with the POSIX error nested underneath
// (see file_errors.h); a write that runs out of space is therefore code 640 over ENOSPC. Blocks;
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/unique_fd.h"

namespace varnello::platform {

class FileHandle {
 public:
  // Opens an existing file, following symbolic links. Nothing is created.
  static FileHandle openForReading(const std::filesystem::path& path);
  static FileHandle openForReadingAndWriting(const std::filesystem::path& path);

  FileHandle(FileHandle&&) noexcept = default;
  FileHandle& operator=(FileHandle&&) noexcept = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() = default;

  // The offset of the file's end, that is its size.
  std::int64_t seekToEnd();

  // Reads from `offset` until `buffer` is full or the file ends; returns the bytes read, fewer
  // than asked only at the end of the file.
  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer);

  // Writes all of `bytes` at `offset`. After a failure part of them may have been written.
  void writeAt(std::int64_t offset, std::span<const std::byte> bytes);

  // Cuts or lengthens the file to `size` bytes; new bytes read as zeros.
  void truncate(std::int64_t size);

  // Starts writing the changed bytes of the `length` bytes at `offset` to disk and returns without
  // waiting for it, so that a later synchronize() finds less to do. A hint: it never fails, and
  // synchronize() still waits for everything.
  void startWriting(std::int64_t offset, std::int64_t length) noexcept;

  // Returns once the file's data has reached permanent storage.
  void synchronize();

  // The open descriptor, owned by the handle, for readers that work on descriptors; and the path
  // it was opened at, for their errors.
  int descriptor() const noexcept { return fd_.get(); }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  FileHandle(UniqueFd fd, std::filesystem::path path) noexcept
      : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace varnello::platform
