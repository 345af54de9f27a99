// One HTTPS download of the release's package, or of its tail after the embedded prefix, from the
// manifest's payloadURL into one destination file.
//
// The download follows no redirect, sends no cookie and offers no credential, accepts status 200
// only, stops as soon as the body grows beyond the bytes the manifest expects, and reports the
// running byte count. It goes through the proxy that the desktop names for payloadURL, if any,
// and sends that proxy no credential either. The body streams into a private file beside the
// destination, which is moved onto the destination once the whole body has arrived; a download
// that fails or is cancelled leaves nothing at the destination and no file of its own behind.
//
// Threads: fetch() is awaited from a task (on its main queue); the transfer runs on one thread of
// the download's own, where every callback of the transfer runs, in order, and the body is
// written, and reported, on a second one (body_writer.h), so that the transfer thread goes back to
// the connection while the bytes are copied into the file. cancel() may be called from any
// thread. initializeTransferLibrary() (transfer_library.h) must have run before the first
// download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <sys/types.h>

#include "download/proxy_lookup.h"
#include "download/transfer_limits.h"
#include "manifest/bootstrap_manifest.h"
#include "platform/continuation.h"

namespace varnello {

// How a BootstrapDownload fetches; outside the class, so that its defaults can serve as the
// constructor's default argument.
struct DownloadOptions {
  // A PEM file of certificate authorities trusted besides the system's own store. Only tests
  // and the release tool's check of a local server set it.
  std::optional<std::filesystem::path> additionalCertificateAuthorities;
  // PEM text of certificate authorities compiled into the build, trusted besides the system's
  // store (and the file above); empty for none. Static storage.
  std::string_view builtInCertificateAuthorities;
  // How long the transfer may take; the defaults are the installer's.
  download::TransferLimits limits;
  // Sent as the User-Agent; none when empty. The installer sends its bundle's (user_agent.h).
  std::string userAgent;
  // Where the body starts in the destination: the file holds this many bytes that read as
  // zeros, then the body, so that a caller can write what belongs in front of the body (the
  // embedded prefix) without moving it. Progress and the size limit count the body alone.
  std::int64_t bodyOffset = 0;
  // How the proxy that serves payloadURL is looked up, within the connect limit
  // (proxy_lookup.h): the installer gives its bundle's proxy helper.
  download::ProxyLookupOptions proxyLookup;
  // A proxy found already, taken as it is without a lookup: the release check's, which reports
  // the one it found before it downloads.
  std::optional<download::ProxyChoice> proxy;
  // Under which the system's trust store is looked for (system_trust_store.h): the system's own
  // root; tests give a folder laid out as one.
  std::filesystem::path trustStoreRoot = "/";
  // How the body's bytes reach the partial file, as pwrite(2) does it (the count written, or -1
  // with errno set), on the download's writer thread; empty: pwrite itself. Tests make it slow,
  // blocked or failing, as a slow or full disk is.
  std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)> writeBody;
};

class BootstrapDownload {
 public:
  // Receives the total number of body bytes written so far, once per chunk of 1 MiB written, on
  // the download's writer thread, each report after the write it counts and never after fetch()
  // has resumed its caller; bytes that have waited 100 ms for a full chunk (a slow or stalled
  // connection), and the last bytes, are written and reported as they are. It must return
  // quickly: the writer waits for it. May be empty.
  using Progress = std::function<void(std::int64_t totalBytesWritten)>;

  using Options = DownloadOptions;

  // Stores the three values; nothing is fetched yet. Nothing may exist at `destination`.
  BootstrapDownload(BootstrapManifest manifest,
                    std::filesystem::path destination,
                    Progress progress,
                    Options options = {});
  // Cancels a transfer that is still running and waits for its thread to end, which does not
  // wait for a host-name lookup in progress, nor for a write that the disk holds up: the writer
  // thread then ends on its own once that write returns, and writes nothing more.
  ~BootstrapDownload();
  BootstrapDownload(const BootstrapDownload&) = delete;
  BootstrapDownload& operator=(const BootstrapDownload&) = delete;

  // `co_await download.fetch()`: validates the manifest, fetches the body and resumes the caller
  // once, on its main queue, with the destination. Called once per object. Every error it throws
  // is a BootstrapFailure, with the error that caused it nested underneath when there was one:
  //   configuration  the manifest is refused, or the transfer library reads its payloadURL
  //                  otherwise than platform::URL does (nothing is fetched);
  //   cancelled      cancel() or the awaiting task's cancellation came first;
  //   size           more bytes arrived than the manifest leaves for the download;
  //   download       any status but 200 (redirects included), a transport failure (a
  //                  URL-loading error underneath), or the destination could not be written;
  //   insufficientSpace  the disk filled up while the body was written.
  // Cancelling the awaiting task calls cancel().
  platform::Task<std::filesystem::path> fetch();

  // Ends the download with `cancelled`, before it starts or while it runs: a running transfer
  // stops at once, even when no data flows, the proxy or the host name is still being looked up,
  // or the disk holds a write up; no write starts after the cancellation has ended the download,
  // and the partial file is gone by then. After the end it changes nothing. Any thread.
  void cancel() noexcept;

 private:
  class Transfer;
  using Outcome = std::variant<std::filesystem::path, std::exception_ptr>;

  void start(platform::Continuation<std::filesystem::path> continuation);
  void run() noexcept;
  void finish(Outcome outcome);
  bool isCancelled() const;

  // Set at construction, then only read, from any thread.
  const BootstrapManifest manifest_;
  const std::filesystem::path destination_;
  const Progress progress_;
  const Options options_;

  mutable std::mutex mutex_;
  // Present from the start of the transfer until the first finish().
  std::optional<platform::Continuation<std::filesystem::path>> continuation_;  // guarded
  Transfer* running_ = nullptr;  // guarded: the transfer between its start and finish()
  bool cancelled_ = false;       // guarded; never reset

  // Made by start() on the awaiting thread, then used by the transfer thread alone; cancel() only
  // wakes it. Freed by the destructor once the thread has ended.
  std::unique_ptr<Transfer> transfer_;
  std::thread thread_;  // started on the awaiting thread, joined by the destructor
  [[maybe_unused]] bool fetched_ = false;  // awaiting thread only; read by an assertion
};

}  // namespace varnello
