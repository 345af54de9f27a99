#include "download/proxy_choice.h"

#include <array>
#include <memory>
#include <utility>

#include <curl/curl.h>

namespace varnello::download {
namespace {

constexpr std::string_view kDirect = "direct://";
constexpr const char* kDesktopSource = "the desktop's proxy resolver";

// The transfer library's order for an HTTPS URL.
constexpr std::array<const char*, 4> kEnvironmentVariables = {"https_proxy", "HTTPS_PROXY",
                                                              "all_proxy", "ALL_PROXY"};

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

ProxyChoice chooseProxy(const std::vector<std::string>& desktopAnswer,
                        const EnvironmentVariable& variable) {
  for (const auto& entry : desktopAnswer) {
    if (entry == kDirect) {
      break;
    }
    if (auto proxy = usableProxy(entry)) {
      return {std::move(*proxy), kDesktopSource};
    }
  }
  for (const char* name : kEnvironmentVariables) {
    const char* value = variable(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    // As the transfer library does: the first variable set decides, usable or not.
    if (auto proxy = usableProxy(value)) {
      return {std::move(*proxy), name};
    }
    break;
  }
  return {};
}

}  // namespace varnello::download
