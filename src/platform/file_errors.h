// How the platform's file operations report a failed system call: a file-manager (Cocoa) error
// whose code says what went wrong, with the POSIX error nested underneath, as the file manager
// does. A write that ran out of space is therefore code 640 over ENOSPC.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error_domains.h"

namespace varnello::platform {

enum class FileAccess { reading, writing };

// The file-manager code for `err` (an errno value) during a read or a write.
CocoaError cocoaCodeForErrno(int err, FileAccess access) noexcept;

// Throws the file-manager error for `err`, with the POSIX error `err` nested underneath.
[[noreturn]] void throwFileError(int err, FileAccess access, const std::filesystem::path& path);

// Throws a plain POSIX-domain error for `err`; `what` names the failed call.
[[noreturn]] void throwPosixError(int err, std::string_view what);

}  // namespace varnello::platform
