// Reading a file that another process or account may have put in place: a FIFO, a device, a link
// to one, or a file of any size. Such a file is opened without blocking, must turn out to be a
// regular file once open, and is read no further than a fixed bound that a real file of its kind
// never reaches, so no read of it can hang or fill the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace varnello::platform {

// Whether a symbolic link in the final component of the path is followed. Folders on the way
// are always followed.
enum class FinalLink { followed, refused };

// The whole content of the regular file at `path` (relative to the folder open at `folder`, or
// to the working folder when `folder` is AT_FDCWD), which must hold at most `limit` bytes. The
// size the file claims is not believed: at most `limit` + 1 bytes are read, so a file that is
// larger, or grows while it is read, is refused too. Throws a POSIX-domain error: the open's own
// (ELOOP for a refused link), EINVAL for an item that is not a regular file, EFBIG for one past
// `limit`. Blocks (only for the reads of a regular file); any thread.
std::string readUntrustedFile(int folder,
                              const std::filesystem::path& path,
                              std::size_t limit,
                              FinalLink link);

// The first bytes of such a file, at most `limit`: a longer file is not refused, its rest is not
// read. Throws as above, except EFBIG. Blocks; any thread.
std::string readUntrustedPrefix(int folder,
                                const std::filesystem::path& path,
                                std::size_t limit,
                                FinalLink link);

// The content of a settings file of the user's own at `path`, as readUntrustedFile() reads it (a
// final link followed): the file must also belong to the user (the effective user) and be
// writable by neither its group nor others, since another account could otherwise choose what
// it says. Throws as readUntrustedFile(), and EPERM for a file that is not the user's own.
// Blocks; any thread.
std::string readUsersOwnFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace varnello::platform
