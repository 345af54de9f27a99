// The transfer library's handles, and the one place that decides how a package download talks to
// its server: protocols, redirects, time-outs, headers, the User-Agent and TLS.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "download/proxy_choice.h"
#include "download/system_trust_store.h"
#include "download/transfer_limits.h"

namespace varnello::download {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct X509Deleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Certificate = std::unique_ptr<X509, X509Deleter>;

// Certificate authorities trusted in addition to the system's trust store. Read-only once loaded,
// so the transfer thread may use them without a lock.
class CertificateAuthorities {
 public:
  // Reads every certificate of the PEM file at `path`. Throws the file manager's error when the
  // file cannot be read, and URLError::secureConnectionFailed when it holds no certificate or
  // anything that is not one.
  static CertificateAuthorities load(const std::filesystem::path& path);
  // The same for PEM text (compiled in); `source` names it in the error.
  static CertificateAuthorities fromText(std::string_view pem, const std::string& source);
  // Adds the certificates of `other` after these.
  void append(CertificateAuthorities other);

  const std::vector<X509Certificate>& certificates() const noexcept { return certificates_; }

 private:
  std::vector<X509Certificate> certificates_;
};

// The request headers of a download: exactly "Accept-Encoding: identity", so the body arrives as
// the server stores it and is never decompressed on the way.
CurlList downloadHeaders();

// Applies the whole policy of a package download to `handle`: `url` over HTTPS only, one GET,
// redirects never followed, no cookies, credentials, .netrc, proxy or cache,
// `headers`, `userAgent` as the User-Agent (none when empty), the connect and overall limits of
// `limits` (each positive; the stall limit is for the transfer's owner to watch), and TLS 1.2 or
// newer with peer and host verification against the system's trust store `system`
// (findSystemTrustStore(); with neither form, nothing of the system is trusted) plus `extra` when
// given, and an HTTPS proxy's against `system` alone. `headers` and `extra` must outlive the
// transfer. Throws a URL-loading error when the library refuses a setting, so no transfer runs
// with a weaker policy.
void applyTransferPolicy(CURL* handle,
                         const std::string& url,
                         const curl_slist* headers,
                         const SystemTrustStore& system,
                         const CertificateAuthorities* extra,
                         const TransferLimits& limits,
                         const std::string& userAgent);

// Has the transfer of `handle` go through `proxy` (none when its URL is empty): HTTP and HTTPS
// proxies by a CONNECT tunnel, an HTTPS proxy's certificate verified against the system's trust
// store that applyTransferPolicy() was given, alone (not the extra authorities, which it was
// given when `extraAuthorities`), no credential offered to any proxy, and no host exempted from it
// but by the choice itself (the environment's no_proxy is not read again). Call it after
// applyTransferPolicy(). Throws as that does.
void applyProxyPolicy(CURL* handle, const ProxyChoice& proxy, bool extraAuthorities);

}  // namespace varnello::download
