// One-time set-up of the HTTPS transfer library that the downloads run on.
#pragma once

namespace varnello::download {

// Initialises the transfer library and the TLS library under it for the whole process. The
// library's global set-up is not safe to run while other threads exist, so main() must call this
// before it starts any thread: the installer's main() does, and so do the main functions (or a
// test environment set up before any test) of every test and benchmark that downloads. Further
// calls do nothing. Throws std::runtime_error when the library cannot be initialised.
//
// The library would open the file that SSLKEYLOGFILE names and append every connection's TLS
// secrets to it; the variable is hidden from it here, so no download ever records them. The
// process's environment is the same afterwards.
void initializeTransferLibrary();

}  // namespace varnello::download
