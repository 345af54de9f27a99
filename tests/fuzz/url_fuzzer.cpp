// The URL parser against the transfer library's own on arbitrary text: an https URL with a host
// that the parser accepts is one that the library accepts too, and that it reads the same way
// unless the host is a numeric address, which the library may write in another form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "download/url_reading.h"
#include "platform/url.h"

namespace {

bool isHTTPS(std::string_view scheme) {
  return scheme.size() == 5 && (scheme[0] | 0x20) == 'h' && (scheme[1] | 0x20) == 't' &&
         (scheme[2] | 0x20) == 't' && (scheme[3] | 0x20) == 'p' && (scheme[4] | 0x20) == 's';
}

// An IPv6 literal, or a host that the library may read as an IPv4 address in a short, octal or
// hexadecimal form.
bool isNumeric(std::string_view host) {
  constexpr std::string_view kIPv4 = "0123456789abcdefABCDEFxX.";
  return host.starts_with('[') ||
         (host.front() >= '0' && host.front() <= '9' && host.find_first_not_of(kIPv4) == host.npos);
}

bool libraryAccepts(const std::string& text) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = varnello::platform::URL::parse(text);
  if (!url || !url->scheme() || !isHTTPS(*url->scheme()) || !url->host()) {
    return 0;
  }
  if (!libraryAccepts(url->string())) {
    __builtin_trap();
  }
  if (!isNumeric(*url->host()) && !varnello::download::transferLibraryAgrees(*url)) {
    __builtin_trap();
  }
  return 0;
}
