#include "release/server_answer.h"

#include <memory>

#include "download/transfer_policy.h"

namespace varnello::release {

std::optional<ServerAnswer> askServer(
    const std::string& url,
    const std::optional<std::filesystem::path>& certificateAuthorities,
    std::string_view builtInCertificateAuthorities,
    const std::string& userAgent,
    const download::ProxyChoice& proxy) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   curl_easy_cleanup);
  if (!handle) {
    return std::nullopt;
  }
  // Outlives the transfer, which reads it during the handshake.
  std::optional<download::CertificateAuthorities> authorities;
  try {
    if (!builtInCertificateAuthorities.empty()) {
      authorities = download::CertificateAuthorities::fromText(builtInCertificateAuthorities,
                                                               "the build's authorities");
    }
    if (certificateAuthorities) {
      auto fromFile = download::CertificateAuthorities::load(*certificateAuthorities);
      if (authorities) {
        authorities->append(std::move(fromFile));
      } else {
        authorities = std::move(fromFile);
      }
    }
    // The system's own store, as the check's download takes it.
    download::applyTransferPolicy(handle.get(), url, nullptr, download::findSystemTrustStore("/"),
                                  authorities ? &*authorities : nullptr, {}, userAgent);
    download::applyProxyPolicy(handle.get(), proxy, authorities.has_value());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The same GET as the download's, ended at the first byte of the body: the status and the
  // announced size are known by then.
  curl_easy_setopt(
      handle.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t, std::size_t, void*) -> std::size_t { return 0; });
  if (const auto result = curl_easy_perform(handle.get());
      result != CURLE_OK && result != CURLE_WRITE_ERROR) {
    return std::nullopt;
  }
  ServerAnswer answer;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    answer.bytes = length;
  }
  return answer;
}

}  // namespace varnello::release
