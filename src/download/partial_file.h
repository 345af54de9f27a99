// The file that a download's body streams into before it is complete: a new, private file beside
// the destination, so that the finished body reaches the destination in one rename and an
// unfinished one never appears there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/unique_fd.h"

namespace varnello::download {

class PartialFile {
 public:
  // Creates a new file, readable and writable by its owner only, with a fresh hidden name in the
  // folder of `destination`. It is created exclusively and its descriptor is not inherited by
  // child processes. The file starts `offset` bytes long, all of them reading as zeros, and
  // writes go on from there. Throws the file manager's error when it cannot be created.
  explicit PartialFile(const std::filesystem::path& destination, std::int64_t offset = 0);
  // Removes the file unless commit() has moved it away. Removal errors are ignored.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Appends all `size` bytes. Throws the file manager's error (the POSIX error nested), for a full
  // disk code 640 over ENOSPC; what was written before stays.
  void write(const char* data, std::size_t size);

  // Allocates disk blocks for the next `bytes` bytes to be written, so that the file system need
  // not allocate them write by write. The file's size still grows only with what is written. A
  // hint only: without room or support nothing changes, and the writes report a full disk.
  void reserve(std::int64_t bytes) noexcept;

  // Closes the file and moves it onto `destination`, which must not exist; nothing there is ever
  // replaced. Throws the file manager's error; the file is then still removed by the destructor.
  void commit(const std::filesystem::path& destination);

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::int64_t end_ = 0;             // the offset that the next write goes to
  std::int64_t startedWriting_ = 0;  // bytes before this were handed to the disk to write
  bool committed_ = false;
};

}  // namespace varnello::download
