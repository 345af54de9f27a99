#include "platform/url.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

namespace varnello::platform {
namespace {

struct CurlURLDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

// How the transfer library reads the URL of a transfer: any scheme is parsed, none is guessed
// (every text given here has one), and the path's dot segments are resolved as in the request.
constexpr unsigned kReading = CURLU_NON_SUPPORT_SCHEME;

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every character is one that a URL holds unencoded (unreserved, reserved, or part of a %HH
// escape). The transfer library itself lets more through, such as quotes, braces and bytes
// beyond ASCII.
bool hasURLAlphabet(std::string_view text) {
  constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isAlpha(c) && !isDigit(c) && kMarks.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  return !text.empty() && isAlpha(text.front()) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
         });
}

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

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty() || !hasURLAlphabet(text)) {
    return std::nullopt;
  }
  URL url;
  url.text_ = std::string(text);

  // A colon before any slash, question mark or hash ends a scheme; anywhere else in the first
  // segment it is not allowed.
  std::string_view rest = text;
  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon < rest.find_first_of("/?#")) {
    if (!isScheme(rest.substr(0, colon))) {
      return std::nullopt;
    }
    // As written: the library lower-cases it, and callers compare it exactly.
    url.scheme_ = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  // With an authority that names something, the transfer library reads every other component.
  // An empty authority has no host; the library would take the path's first segment for one.
  if (rest.starts_with("//") && rest.size() > 2 && rest.find_first_of("/?#", 2) != 2) {
    const CurlURL handle(curl_url());
    // A reference without a scheme is read as under the one scheme that the installer fetches.
    const auto absolute = url.scheme_ ? url.text_ : "https:" + url.text_;
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, absolute.c_str(), kReading) != CURLUE_OK) {
      return std::nullopt;
    }
    url.user_ = part(handle.get(), CURLUPART_USER);
    url.password_ = part(handle.get(), CURLUPART_PASSWORD);
    url.host_ = part(handle.get(), CURLUPART_HOST);
    url.port_ = part(handle.get(), CURLUPART_PORT);
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("");
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    url.fragment_ = part(handle.get(), CURLUPART_FRAGMENT);
  } else {
    // No host: a path, then the query and the fragment.
    const auto end = std::min(rest.find_first_of("?#"), rest.size());
    url.path_ = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    if (rest.starts_with('?')) {
      const auto hash = std::min(rest.find('#'), rest.size());
      url.query_ = std::string(rest.substr(1, hash - 1));
      rest.remove_prefix(hash);
    }
    if (rest.starts_with('#')) {
      url.fragment_ = std::string(rest.substr(1));
    }
  }
  // The library drops an empty fragment, yet the text has one.
  if (!url.fragment_ && text.find('#') != std::string_view::npos) {
    url.fragment_ = std::string(text.substr(text.find('#') + 1));
  }
  return url;
}

}  // namespace varnello::platform
