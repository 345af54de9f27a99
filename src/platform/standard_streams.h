// Descriptors 0, 1 and 2: what a program does about them when it was started without one, and how
// the programs it starts get theirs.
#pragma once

#include "platform/unique_fd.h"

namespace varnello::platform {

// Opens the null device on each of descriptors 0 to 2 that is closed, so that no file the
// program opens later takes the number of a standard stream (and receives what the program or a
// library writes to standard output or error, or is handed to a child as its standard input).
// Returns false when one could not be opened; the program should then exit without writing
// anything. Call it first in main(), before anything opens a file.
bool openMissingStandardStreams() noexcept;

// `fd` itself when it is above descriptor 2, otherwise a close-on-exec copy of it above 2, kept
// in `copy`: so that a child can set up its standard streams from it without overwriting one it
// still needs. Throws a POSIX-domain error when no copy can be made.
int aboveStandardStreams(int fd, UniqueFd& copy);

// The same for a descriptor owned: `fd` moved above descriptor 2 when it is not already.
UniqueFd aboveStandardStreams(UniqueFd fd);

}  // namespace varnello::platform
