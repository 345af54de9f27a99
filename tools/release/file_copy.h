// Copying byte ranges of big files, streamed in 1 MiB chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace varnello::release {

// Writes bytes [offset, offset + count) of `source` into a new file `destination` (which must not
// exist), starting `at` bytes into it (the bytes before read as zeros), and flushes it. Throws the
// file manager's errors; a partly written destination is removed. Blocks.
void copyRange(const std::filesystem::path& source,
               std::int64_t offset,
               std::int64_t count,
               const std::filesystem::path& destination,
               std::int64_t at = 0);

// Writes `contents` into a new file `destination` (which must not exist) and flushes it. Throws
// the file manager's errors. Blocks.
void writeNewFile(const std::filesystem::path& destination, std::string_view contents);

}  // namespace varnello::release
