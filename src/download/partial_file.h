// The file that a download's body streams into before it is complete: a new, private file beside
// the destination, so that the finished body reaches the destination in one rename and an
// unfinished one never appears there.
//
// Threads: made, reserved, committed and removed on the transfer thread; written on the
// download's writer thread (body_writer.h), which may still be inside a write when remove() is
// called. Whoever holds it last destroys it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace varnello::download {

// How bytes reach the file, as pwrite(2) does it: the count written, or -1 with errno set.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)>;

class PartialFile {
 public:
  // Creates a new file, readable and writable by its owner only, with a fresh hidden name in the
  // folder of `destination`. It is created exclusively and its descriptor is not inherited by
  // child processes. The file starts `offset` bytes long, all of them reading as zeros. Its
  // writes go through `write`, pwrite(2) when empty. Throws the file manager's error when it
  // cannot be created.
  explicit PartialFile(const std::filesystem::path& destination,
                       std::int64_t offset = 0,
                       WriteCall write = {});
  // Closes the file and removes it unless commit() has moved it away or remove() has removed it.
  // Removal errors are ignored.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Writes all `size` bytes at `offset`, in the order of the file: each write starts where the
  // last one ended. Throws the file manager's error (the POSIX error nested), for a full disk
  // code 640 over ENOSPC; what was written before stays.
  void writeAt(std::int64_t offset, const char* data, std::size_t size);

  // Allocates disk blocks for the next `bytes` bytes to be written, so that the file system need
  // not allocate them write by write. The file's size still grows only with what is written. A
  // hint only: without room or support nothing changes, and the writes report a full disk.
  void reserve(std::int64_t bytes) noexcept;

  // Closes the file and moves it onto `destination`, which must not exist; nothing there is ever
  // replaced. No write may be in progress or follow. Throws the file manager's error; the file
  // is then still removed by the destructor.
  void commit(const std::filesystem::path& destination);

  // Removes the file from its folder now, unless commit() has moved it away. A write still in
  // progress on another thread ends in the removed file, which the system frees once the
  // descriptor closes with the last holder. Errors are ignored.
  void remove() noexcept;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;  // set at construction, then only read
  platform::UniqueFd fd_;
  WriteCall write_;
  // The writer's: the end of the last write, and the bytes before this that were handed to the
  // disk to write.
  std::int64_t end_ = 0;
  std::int64_t startedWriting_ = 0;
  // The transfer thread's.
  bool committed_ = false;
  bool removed_ = false;
};

}  // namespace varnello::download
