// The SHA-256 digest of a whole file, as the manifest spells it.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace varnello {

// The digest of the file at `path` as 64 lower-case hexadecimal digits, read once in 1 MiB chunks,
// ahead of the hashing by a helper thread into a ring of four 256 KiB pieces (about one chunk of
// memory); the thread is joined before this returns or throws.
// Checks `stop` and then calls `onChunk` (when given) before every chunk, throwing
// platform::CancellationError; throws the file manager's errors. Blocks; any thread.
// It is part of the transfer library (download/transfer_stack.h), which the installer loads after
// its first frame and reaches through a FileDigest.
std::string sha256OfFile(const std::filesystem::path& path,
                         const std::stop_token& stop,
                         const std::function<void()>& onChunk = {});

// A function that computes a file's digest as sha256OfFile() does.
using FileDigest = std::string (*)(const std::filesystem::path& path,
                                   const std::stop_token& stop,
                                   const std::function<void()>& onChunk);

}  // namespace varnello
