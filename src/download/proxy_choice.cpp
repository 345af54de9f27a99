#include "download/proxy_choice.h"

#include <memory>
#include <utility>

#include <curl/curl.h>

namespace varnello::download {
namespace {

constexpr std::string_view kDirect = "direct://";

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct PartDeleter {
  void operator()(char* part) const noexcept { curl_free(part); }
};
using Part = std::unique_ptr<char, PartDeleter>;

Part part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) {
    return nullptr;
  }
  return Part(text);
}

// The scheme the transfer library is given for a proxy scheme, or null when it is not one the
// download uses. SOCKS proxies resolve the host name themselves, as GIO's own SOCKS5 client has
// them do: on a network that only the proxy leaves, the name may not resolve here at all.
const char* transferScheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "https") {
    return scheme == "http" ? "http" : "https";
  }
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") {
    return "socks5h";
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> usableProxy(std::string_view proxy) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) {
    return std::nullopt;
  }
  const std::string text(proxy);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const Part scheme = part(url.get(), CURLUPART_SCHEME);
  const Part host = part(url.get(), CURLUPART_HOST);
  const char* mapped = scheme ? transferScheme(scheme.get()) : nullptr;
  if (mapped == nullptr || !host || *host == '\0') {
    return std::nullopt;
  }
  std::string usable = std::string(mapped) + "://" + host.get();
  if (const Part port = part(url.get(), CURLUPART_PORT)) {
    usable.append(":").append(port.get());
  }
  return usable;
}

std::optional<ProxyChoice> firstUsableProxy(const std::vector<std::string>& answer,
                                            std::string_view source) {
  for (const auto& entry : answer) {
    if (entry == kDirect) {
      return ProxyChoice{"", std::string(source)};
    }
    if (auto proxy = usableProxy(entry)) {
      return ProxyChoice{std::move(*proxy), std::string(source)};
    }
  }
  return std::nullopt;
}

}  // namespace varnello::download
