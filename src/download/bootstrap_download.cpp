#include "download/bootstrap_download.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "download/body_writer.h"
#include "download/partial_file.h"
#include "download/transfer_errors.h"
#include "download/transfer_policy.h"
#include "download/url_reading.h"
#include "manifest/bootstrap_failure.h"
#include "platform/error_domains.h"

namespace varnello {
namespace {

using download::BodyWriter;
using download::CertificateAuthorities;
using download::CurlEasy;
using download::CurlList;
using download::CurlMulti;
using download::PartialFile;
using download::throwTransferError;
using platform::URLError;

// The longest wait of the transfer thread for its connection. The library's own timers and a
// cancellation (curl_multi_wakeup) end the wait earlier, so this only bounds an idle wait.
constexpr int kIdleWaitMilliseconds = 1000;

// The longest that received bytes wait for their write and report, so that a slow or stalled
// connection still reaches the file and shows its progress. (The body is written and reported in
// pieces and chunks: body_writer.h.)
constexpr std::chrono::milliseconds kLongestHold{100};

[[noreturn]] void throwURLError(URLError code, const std::string& what) {
  throw std::system_error(code, what);
}

// Rethrows the current exception's cause under a URL-loading error, as the platform reports a
// local file problem during a transfer.
[[noreturn]] void throwNestedURLError(URLError code) {
  std::throw_with_nested(std::system_error(code));
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& thrown) {
    // The URL-loading code of a cancelled transfer, whatever the domain that carries it.
    return thrown.code().value() == static_cast<int>(URLError::cancelled);
  } catch (...) {
    return false;
  }
}

// The error that fetch() throws for `error`: its failure kind, with `error` nested underneath
// unless it already is that kind.
std::exception_ptr asFailure(const std::exception_ptr& error) {
  const auto fallback =
      isCancellation(error) ? BootstrapFailure::cancelled : BootstrapFailure::download;
  const auto kind = classify(error, fallback);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& thrown) {
    if (thrown.code() == make_error_code(kind)) {
      return error;
    }
  } catch (...) {
  }
  try {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      std::throw_with_nested(std::system_error(make_error_code(kind)));
    }
  } catch (...) {
    return std::current_exception();
  }
}

// Runs a step of the hand-over to the writer; the error of a failed write comes out as the
// platform reports a local file problem during a transfer.
template <class Step>
auto toWriter(Step step) {
  try {
    return step();
  } catch (...) {
    throwNestedURLError(URLError::cannotWriteToFile);
  }
}

// On the way out of a transfer that did not commit its file: stops the writer and removes the
// file, at once, without waiting for a write in progress.
class Abandonment {
 public:
  Abandonment(BodyWriter& writer, PartialFile& file) : writer_(writer), file_(file) {}
  ~Abandonment() {
    writer_.stop();
    file_.remove();
  }
  Abandonment(const Abandonment&) = delete;
  Abandonment& operator=(const Abandonment&) = delete;

 private:
  BodyWriter& writer_;
  PartialFile& file_;
};

// Keeps an easy handle attached to a multi handle for one scope.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (const auto result = curl_multi_add_handle(multi_, easy_); result != CURLM_OK) {
      throwURLError(URLError::unknown, curl_multi_strerror(result));
    }
  }
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

}  // namespace

// The handles and the state of one transfer. Made on the awaiting thread; from then on used by
// the transfer thread alone, except wake(), which any thread may call while the handles exist.
class BootstrapDownload::Transfer {
 public:
  explicit Transfer(BootstrapDownload& owner)
      : owner_(owner),
        limit_(owner.manifest_.downloadBytes()),
        multi_(curl_multi_init()),
        easy_(curl_easy_init()),
        headers_(download::downloadHeaders()),
        proxy_(owner.manifest_.payloadURL.string(), owner.options_.proxyLookup),
        // A failed write wakes the transfer thread, so that it ends the transfer at once.
        writer_(owner.progress_, [multi = multi_.get()] { curl_multi_wakeup(multi); }) {
    if (!multi_ || !easy_) {
      throwTransferError(CURLE_FAILED_INIT);
    }
    if (const auto& text = owner.options_.builtInCertificateAuthorities; !text.empty()) {
      authorities_ = CertificateAuthorities::fromText(text, "the built-in authorities");
    }
    if (const auto& path = owner.options_.additionalCertificateAuthorities) {
      auto fromFile = CertificateAuthorities::load(*path);
      if (authorities_) {
        authorities_->append(std::move(fromFile));
      } else {
        authorities_ = std::move(fromFile);
      }
    }
    attach(CURLOPT_ERRORBUFFER, errorBuffer_);
    attach(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    attach(CURLOPT_WRITEDATA, this);
    attach(CURLOPT_NOPROGRESS, 0L);
    attach(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    attach(CURLOPT_XFERINFODATA, this);
    // The library looks a host name up on a thread of its own, and when a transfer leaves the
    // multi handle during the lookup it joins that thread, which waits for as long as the name
    // server takes (seconds, or far longer with one that does not answer): a cancelled transfer
    // and the destructor would wait with it. With this set the library abandons the lookup
    // instead; its thread frees what it holds once the lookup returns.
    attach(CURLOPT_QUICK_EXIT, 1L);
  }

  // Interrupts the transfer thread's wait so that it looks at the cancelled flag. Any thread.
  void wake() noexcept {
    proxy_.interrupt();
    writer_.interrupt();
    curl_multi_wakeup(multi_.get());
  }

  // Fetches the body into a private file and moves it onto `destination`. Throws the first
  // failure that a callback raised, else the transport's error, else a status other than 200,
  // else the move's error. The private file is gone when this returns or throws.
  std::filesystem::path perform(const std::filesystem::path& destination) {
    // Here, on the transfer thread: finding the system's trust store reads its folders.
    download::applyTransferPolicy(easy_.get(), owner_.manifest_.payloadURL.string(), headers_.get(),
                                  download::findSystemTrustStore(owner_.options_.trustStoreRoot),
                                  authorities_ ? &*authorities_ : nullptr, owner_.options_.limits,
                                  owner_.options_.userAgent);
    std::shared_ptr<PartialFile> file;
    try {
      file = std::make_shared<PartialFile>(destination, owner_.options_.bodyOffset,
                                           owner_.options_.writeBody);
    } catch (...) {
      throwNestedURLError(URLError::cannotCreateFile);
    }
    const Abandonment abandonment(writer_, *file);
    // The body is at most the limit; a shorter one leaves blocks past the end, which go with the
    // file, kept or removed.
    file->reserve(limit_);
    // Here, on the transfer thread, which outlives the proxy helper: the lookup may take as long
    // as the connect limit.
    const auto& given = owner_.options_.proxy;
    download::applyProxyPolicy(easy_.get(),
                               given ? *given : proxy_.run(owner_.options_.limits.connect),
                               authorities_.has_value());
    writer_.start(file, owner_.options_.bodyOffset);
    const auto result = runToEnd();
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    if (result != CURLE_OK) {
      throwTransferError(result, errorBuffer_);
    }
    if (!statusAccepted_ && status_ != 200) {
      fail(BootstrapFailure::download);
    }
    if (!toWriter([this] { return writer_.finish(); })) {
      throwURLError(URLError::cancelled, "cancelled while the body was written");
    }
    file->commit(destination);
    return destination;
  }

 private:
  template <class Value>
  void attach(CURLoption option, Value value) {
    if (const auto result = curl_easy_setopt(easy_.get(), option, value); result != CURLE_OK) {
      throwTransferError(result);
    }
  }

  // Drives the transfer until it ends or is cancelled, then drops the connection.
  CURLcode runToEnd() {
    CURLcode result = CURLE_OK;
    {
      Attachment attachment(multi_.get(), easy_.get());
      while (true) {
        // Checked before every step, so a cancellation that came while the thread slept ends
        // the transfer here rather than at the next chunk.
        if (owner_.isCancelled()) {
          result = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        int active = 0;
        if (const auto step = curl_multi_perform(multi_.get(), &active); step != CURLM_OK) {
          throwURLError(URLError::unknown, curl_multi_strerror(step));
        }
        if (active == 0) {
          result = completion();
          break;
        }
        if (stalled()) {
          result = CURLE_OPERATION_TIMEDOUT;
          break;
        }
        if (!writeHeldBytesInTime()) {
          result = CURLE_WRITE_ERROR;
          break;
        }
        if (const auto wait =
                curl_multi_poll(multi_.get(), nullptr, 0, waitMilliseconds(), nullptr);
            wait != CURLM_OK) {
          throwURLError(URLError::unknown, curl_multi_strerror(wait));
        }
      }
    }
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
    easy_.reset();
    return result;
  }

  CURLcode completion() {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        return message->data.result;
      }
    }
    return CURLE_GOT_NOTHING;
  }

  // A chunk of the body, on the transfer thread. The status is checked before the first byte is
  // kept, so no other answer's body is ever written or counted, and the size limit at every
  // chunk, so that the first chunk past it ends the transfer. The chunk goes to the writer, which
  // may first have to make room for it.
  void receive(const char* data, std::size_t size) {
    if (!statusAccepted_) {
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
      if (status_ != 200) {
        fail(BootstrapFailure::download);
      }
      statusAccepted_ = true;
    }
    if (static_cast<std::int64_t>(size) > limit_ - received_) {
      fail(BootstrapFailure::size);
    }
    const auto asked = writer_.askedToReport();
    const bool held = received_ != asked;
    received_ += static_cast<std::int64_t>(size);
    if (!toWriter([&] { return writer_.append(data, size); })) {
      throwURLError(URLError::cancelled, "cancelled while the writer had no room");
    }
    // The held bytes are those past the last report asked for; their oldest arrived now unless
    // some arrived before and are still held.
    if (!held || writer_.askedToReport() != asked) {
      heldSince_ = std::chrono::steady_clock::now();
    }
  }

  // Hands bytes that have waited long enough to the writer, to be written and reported, and
  // looks for a write that failed; false once one has, with the failure recorded.
  bool writeHeldBytesInTime() {
    try {
      toWriter([this] {
        if (received_ != writer_.askedToReport() &&
            std::chrono::steady_clock::now() - heldSince_ >= kLongestHold) {
          // An interruption is a cancellation, which the loop looks at next.
          (void)writer_.flush();
        }
        writer_.rethrowFailure();
      });
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
  }

  // Whether nothing has arrived, neither a header nor the body, for the stall limit since the
  // last byte did or the request went out; what comes before the request is the connect limit's.
  // Measured here, to the byte: the transfer library's low-speed check averages over several
  // seconds, so that a stall in mid-body would end seconds after the limit.
  bool stalled() {
    const auto now = std::chrono::steady_clock::now();
    if (!lastArrival_) {
      curl_off_t requested = 0;
      if (curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &requested) != CURLE_OK ||
          requested == 0) {
        return false;
      }
      lastArrival_ = now;
    }
    long headerBytes = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HEADER_SIZE, &headerBytes);
    if (const auto arrived = received_ + headerBytes; arrived != arrived_) {
      arrived_ = arrived;
      lastArrival_ = now;
    }
    return now - *lastArrival_ >= owner_.options_.limits.stall;
  }

  // How long the transfer thread may sleep: no longer than the held bytes may still wait, nor
  // past the moment the connection would count as stalled.
  int waitMilliseconds() const {
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::milliseconds(kIdleWaitMilliseconds);
    if (received_ != writer_.askedToReport()) {
      wait = std::min(
          wait, std::chrono::ceil<std::chrono::milliseconds>(heldSince_ + kLongestHold - now));
    }
    if (lastArrival_) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                *lastArrival_ + owner_.options_.limits.stall - now));
    }
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  }

  static std::size_t onBody(char* data, std::size_t, std::size_t size, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    try {
      transfer.receive(data, size);
      return size;
    } catch (...) {
      // The first failure is the download's outcome. Any count but `size` stops the transfer
      // library at once.
      if (!transfer.failure_) {
        transfer.failure_ = std::current_exception();
      }
      return size == 0 ? 1 : 0;
    }
  }

  static int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Called at least once a second also while no data flows.
    return static_cast<Transfer*>(context)->owner_.isCancelled() ? 1 : 0;
  }

  BootstrapDownload& owner_;
  const std::int64_t limit_;
  CurlMulti multi_;
  CurlEasy easy_;
  CurlList headers_;
  download::ProxyLookup proxy_;
  std::optional<CertificateAuthorities> authorities_;
  // Declared after the multi handle, which its wake uses, so that it stops before that goes.
  BodyWriter writer_;
  std::int64_t received_ = 0;  // body bytes that arrived and went to the writer
  // When the oldest byte that has arrived but is not asked to be reported yet arrived.
  std::chrono::steady_clock::time_point heldSince_;
  // When a byte last arrived, from the moment the request went out; and how many had arrived
  // then, headers and body.
  std::optional<std::chrono::steady_clock::time_point> lastArrival_;
  std::int64_t arrived_ = 0;
  long status_ = 0;
  bool statusAccepted_ = false;
  std::exception_ptr failure_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

BootstrapDownload::BootstrapDownload(BootstrapManifest manifest,
                                     std::filesystem::path destination,
                                     Progress progress,
                                     Options options)
    : manifest_(std::move(manifest)),
      destination_(std::move(destination)),
      progress_(std::move(progress)),
      options_(std::move(options)) {}

BootstrapDownload::~BootstrapDownload() {
  cancel();
  if (thread_.joinable()) {
    thread_.join();
  }
}

platform::Task<std::filesystem::path> BootstrapDownload::fetch() {
  assert(!std::exchange(fetched_, true) && "one fetch per download");
  manifest_.validate();
  if (!download::transferLibraryAgrees(manifest_.payloadURL)) {
    fail(BootstrapFailure::configuration);
  }
  co_return co_await platform::suspendWithContinuation<std::filesystem::path>(
      [this](platform::Continuation<std::filesystem::path> continuation) {
        start(std::move(continuation));
      },
      [this] { cancel(); });
}

void BootstrapDownload::cancel() noexcept {
  Transfer* running = nullptr;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    running = running_;
  }
  if (running) {
    running->wake();
  }
}

bool BootstrapDownload::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void BootstrapDownload::start(platform::Continuation<std::filesystem::path> continuation) {
  std::unique_ptr<Transfer> transfer;
  std::exception_ptr setupFailure;
  try {
    transfer = std::make_unique<Transfer>(*this);
  } catch (...) {
    setupFailure = std::current_exception();
  }
  bool cancelled = false;
  {
    // One locked section stores the transfer and reads the flag, and cancel() sets the flag and
    // reads the transfer in one: either cancel() wakes the transfer, or the transfer is never
    // started. No cancellation is lost.
    std::lock_guard lock(mutex_);
    continuation_.emplace(std::move(continuation));
    cancelled = cancelled_;
    if (transfer && !cancelled) {
      transfer_ = std::move(transfer);
      running_ = transfer_.get();
    }
  }
  if (setupFailure) {
    finish(asFailure(setupFailure));
  } else if (cancelled) {
    finish(asFailure(std::make_exception_ptr(std::system_error(URLError::cancelled))));
  } else {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      finish(asFailure(std::current_exception()));
    }
  }
}

void BootstrapDownload::run() noexcept {
  Outcome outcome;
  try {
    outcome = transfer_->perform(destination_);
  } catch (...) {
    outcome = asFailure(std::current_exception());
  }

  finish(std::move(outcome));
}

void BootstrapDownload::finish(Outcome outcome) {
  std::optional<platform::Continuation<std::filesystem::path>> continuation;
  {
    std::lock_guard lock(mutex_);
    continuation = std::exchange(continuation_, std::nullopt);
    running_ = nullptr;
  }
  if (!continuation) {
    return;
  }
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
    continuation->fail(std::move(*error));
  } else {
    continuation->resume(std::get<std::filesystem::path>(std::move(outcome)));
  }
}

}  // namespace varnello
