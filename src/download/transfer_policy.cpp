#include "download/transfer_policy.h"

#include <cassert>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "download/transfer_errors.h"
#include "platform/file_manager.h"

namespace varnello::download {
namespace {

// Large reads keep the per-chunk work (one write, one progress report) small next to the bytes.
constexpr long kReceiveBufferBytes = 512 * 1024;

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

template <class Value>
void set(CURL* handle, CURLoption option, Value value) {
  if (const auto result = curl_easy_setopt(handle, option, value); result != CURLE_OK) {
    throwTransferError(result, "a setting of the download was refused");
  }
}

// Has the library read the system's authorities from `store` through the given pair of options,
// and from nowhere else: not from the places it was built to look in by default, which are where
// the distribution it was built on keeps them.
void trustSystemStore(CURL* handle,
                      CURLoption folderOption,
                      CURLoption bundleOption,
                      const SystemTrustStore& store) {
  const auto orNone = [](const std::filesystem::path& path) {
    return path.empty() ? static_cast<const char*>(nullptr) : path.c_str();
  };
  set(handle, folderOption, orNone(store.hashedFolder));
  set(handle, bundleOption, orNone(store.bundleFile));
}

// Runs on the transfer thread while the TLS connection is set up, after the library has loaded
// the system's trust store into the context; it adds the extra authorities beside those.
CURLcode addCertificateAuthorities(CURL*, void* context, void* authorities) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  for (const auto& certificate :
       static_cast<const CertificateAuthorities*>(authorities)->certificates()) {
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      const auto error = ERR_peek_last_error();
      ERR_clear_error();
      // A store that already holds the certificate is what we want anyway.
      if (ERR_GET_REASON(error) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        return CURLE_SSL_CACERT_BADFILE;
      }
    }
  }
  return CURLE_OK;
}

// The same, but only for the server's connection inside an HTTPS proxy's tunnel: the library
// sets up the proxy's own TLS connection with the same callback, before the proxy has answered
// the tunnel's CONNECT, and the proxy is trusted on the system's store alone.
CURLcode addCertificateAuthoritiesInTheTunnel(CURL* handle, void* context, void* authorities) {
  long connectAnswer = 0;
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectAnswer) != CURLE_OK ||
      connectAnswer == 0) {
    return CURLE_OK;
  }
  return addCertificateAuthorities(handle, context, authorities);
}

}  // namespace

CertificateAuthorities CertificateAuthorities::load(const std::filesystem::path& path) {
  return fromText(platform::FileManager::contentsOfFile(path), path.string());
}

CertificateAuthorities CertificateAuthorities::fromText(std::string_view pem,
                                                        const std::string& source) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    throwTransferError(CURLE_OUT_OF_MEMORY);
  }
  CertificateAuthorities authorities;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    authorities.certificates_.emplace_back(certificate);
  }
  // The loop ends at the end of the file, which OpenSSL reports as "no start line"; anything else
  // means the file held something that is not a certificate.
  const auto error = ERR_peek_last_error();
  ERR_clear_error();
  if (authorities.certificates_.empty() ||
      (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE)) {
    throwTransferError(CURLE_SSL_CACERT_BADFILE, source);
  }
  return authorities;
}

void CertificateAuthorities::append(CertificateAuthorities other) {
  for (auto& certificate : other.certificates_) {
    certificates_.push_back(std::move(certificate));
  }
}

CurlList downloadHeaders() {
  CurlList headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  if (!headers) {
    throwTransferError(CURLE_OUT_OF_MEMORY);
  }
  return headers;
}

void applyTransferPolicy(CURL* handle,
                         const std::string& url,
                         const curl_slist* headers,
                         const SystemTrustStore& system,
                         const CertificateAuthorities* extra,
                         const TransferLimits& limits,
                         const std::string& userAgent) {
  // The library reads 0 as "no limit". The stall limit is the download's own to watch.
  assert(limits.connect.count() > 0 && limits.overall.count() > 0);
  set(handle, CURLOPT_URL, url.c_str());
  set(handle, CURLOPT_PROTOCOLS_STR, "https");
  set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(handle, CURLOPT_HTTPGET, 1L);

  // A redirect is the final answer: its status fails the download.
  set(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set(handle, CURLOPT_MAXREDIRS, 0L);

  // The cookie engine stays off (no CURLOPT_COOKIEFILE or COOKIEJAR is ever set), so cookies are
  // neither sent nor stored; no user name or password is set and .netrc is never read, so no
  // credential is offered. No proxy unless applyProxyPolicy() names one: the library's own reading
  // of the environment would take a proxy's credentials with it. Each download has its own
  // handles, so nothing is cached.
  set(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(handle, CURLOPT_PROXY, "");
  set(handle, CURLOPT_FORBID_REUSE, 1L);
  set(handle, CURLOPT_FRESH_CONNECT, 1L);

  set(handle, CURLOPT_HTTPHEADER, headers);
  // Some hosts and firewalls in front of them refuse a request that does not say what sends it.
  // The library keeps its own copy.
  if (!userAgent.empty()) {
    set(handle, CURLOPT_USERAGENT, userAgent.c_str());
  }
  set(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);

  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The server's and an HTTPS proxy's certificates are verified against the same store.
  trustSystemStore(handle, CURLOPT_CAPATH, CURLOPT_CAINFO, system);
  trustSystemStore(handle, CURLOPT_PROXY_CAPATH, CURLOPT_PROXY_CAINFO, system);
  // The library may keep the store it read for the next connection of the same multi handle (the
  // tunnel's after the proxy's) and give that connection the kept store in place of its own. The
  // extra authorities belong to the store of the one connection they are for: a kept store would
  // drop them or carry them to a connection they are not for. With one connection to each host
  // per download, keeping one would save nothing anyway.
  set(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (extra) {
    set(handle, CURLOPT_SSL_CTX_FUNCTION, &addCertificateAuthorities);
    set(handle, CURLOPT_SSL_CTX_DATA, const_cast<CertificateAuthorities*>(extra));
  }

  set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));

  // Signals would reach whatever thread the process happens to run; time-outs need none.
  set(handle, CURLOPT_NOSIGNAL, 1L);
  set(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

void applyProxyPolicy(CURL* handle, const ProxyChoice& proxy, bool extraAuthorities) {
  set(handle, CURLOPT_PROXY, proxy.url.c_str());
  if (proxy.url.empty()) {
    return;
  }
  // The choice has weighed no_proxy already, with host:port entries too; the library's own
  // reading of it would take a second, different decision.
  set(handle, CURLOPT_NOPROXY, "");
  // Through an HTTP or HTTPS proxy the request always travels in a CONNECT tunnel: the origin's
  // TLS runs end to end, verified as without a proxy, and the proxy sees neither the request nor
  // the body, so it can neither cache nor change them.
  set(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  // The proxy URL carries no credential (usableProxy()) and none is set, so none is ever sent; a
  // proxy that asks for one (407) ends the download. SOCKS5 is offered "no authentication" alone,
  // not the library's default of a password or the user's Kerberos ticket.
  set(handle, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_NONE));
  // An HTTPS proxy's own certificate is verified against the system's store alone.
  if (extraAuthorities && proxy.url.starts_with("https:")) {
    set(handle, CURLOPT_SSL_CTX_FUNCTION, &addCertificateAuthoritiesInTheTunnel);
  }
  set(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

}  // namespace varnello::download
