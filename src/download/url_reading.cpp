#include "download/url_reading.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace varnello::download {
namespace {

struct CurlURLDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

// One component as the library holds it, not decoded; nothing when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool transferLibraryAgrees(const platform::URL& url) {
  const CurlURL handle(curl_url());
  if (!handle) {
    throw std::bad_alloc();
  }
  // The flags of a transfer's own reading matter only for a text without a scheme, which never
  // agrees here.
  switch (curl_url_set(handle.get(), CURLUPART_URL, url.string().c_str(), 0)) {
    case CURLUE_OK:
      break;
    case CURLUE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      return false;
  }
  CURLU* read = handle.get();
  const auto scheme = part(read, CURLUPART_SCHEME);
  return scheme && url.scheme() && equalIgnoringCase(*scheme, *url.scheme()) &&
         part(read, CURLUPART_USER) == url.user() &&
         part(read, CURLUPART_PASSWORD) == url.password() &&
         part(read, CURLUPART_HOST) == url.host() && part(read, CURLUPART_PORT) == url.port() &&
         part(read, CURLUPART_PATH) == url.path() && part(read, CURLUPART_QUERY) == url.query() &&
         part(read, CURLUPART_FRAGMENT).value_or("") == url.fragment().value_or("");
}

}  // namespace varnello::download
