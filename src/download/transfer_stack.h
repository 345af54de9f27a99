// What the installer takes from the transfer library (HTTPS on libcurl over OpenSSL) and from
// OpenSSL's digests: the download of the package and the SHA-256 of a file.
//
// The installer carries these as a module that it loads once its window's first frame is on the
// screen, so that neither library is loaded, nor set up, before that frame. Tests, tools and
// benchmarks link them in instead (linkedTransferStack()).
#pragma once

#include <filesystem>
#include <functional>

#include "download/bootstrap_download.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/task.h"
#include "platform/url.h"
#include "verify/file_digest.h"

namespace varnello::download {

struct TransferStack {
  // As BootstrapDownload::fetch() on a download made of the four values, which ends, and its
  // transfer thread with it, before the awaiting task resumes (its writer thread too, unless the
  // disk holds a write up: that thread ends once the write returns, and writes nothing more).
  platform::Task<std::filesystem::path> (*fetch)(BootstrapManifest manifest,
                                                 std::filesystem::path destination,
                                                 BootstrapDownload::Progress progress,
                                                 BootstrapDownload::Options options);
  // sha256OfFile() (verify/file_digest.h).
  FileDigest sha256OfFile;
  // transferLibraryAgrees() (download/url_reading.h): whether the library reads the URL's text as
  // platform::URL does. Any thread; throws only std::bad_alloc.
  bool (*readsURLAsParsed)(const platform::URL& url);
};

// The stack in this program. initializeTransferLibrary() must have run before a download.
const TransferStack& linkedTransferStack();

// The stack, once it can be used: the installer's waits for its module, a test's is there at once.
// Resumes the awaiting task on its main queue; throws when the stack cannot be had.
using TransferStackSource = std::function<platform::Task<const TransferStack*>()>;

// A source that has `stack` at once.
TransferStackSource transferStackAtHand(const TransferStack& stack);

// The module's one entry point, looked up by this name: it sets up the transfer library beside
// the threads that already run (initializeTransferLibraryBesideThreads()) and returns the module's
// stack, or throws std::runtime_error when the library cannot be set up.
inline constexpr const char* kTransferModuleEntry = "varnelloTransferStack";
using TransferModuleEntry = const TransferStack* (*)();

}  // namespace varnello::download
