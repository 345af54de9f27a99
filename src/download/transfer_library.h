// One-time set-up of the HTTPS transfer library that the downloads run on.
//
// The library would open the file that SSLKEYLOGFILE names and append every connection's TLS
// secrets to it. It reads the variable during its set-up and nowhere else, so both ways of setting
// it up below keep the variable from it: no download ever records those secrets.
#pragma once

namespace varnello::download {

// Initialises the transfer library and the TLS library under it for the whole process, for a
// program that has not started any thread yet: main() calls this first (tools, test environments
// and benchmarks that download do). The key-log variable is hidden for the moment of the set-up;
// the process's environment is the same afterwards. Further calls do nothing. Throws
// std::runtime_error when the library cannot be initialised.
void initializeTransferLibrary();

// The same for a program that already runs other threads and withheld the key-log variable from
// its environment before it started any (platform/withheld_environment.h): it never changes the
// environment. Any thread; further calls, of either function, do nothing. Throws
// std::runtime_error when the variable is in the environment, when this build of the library
// cannot be set up while other threads run, or when the set-up fails.
void initializeTransferLibraryBesideThreads();

}  // namespace varnello::download
