#include "platform/url.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <system_error>

#include <uriparser/Uri.h>

namespace varnello::platform {
namespace {

// One parsed reference; its ranges point into the text it was parsed from.
struct ParsedURI {
  UriUriA uri{};
  bool parsed = false;

  ParsedURI() = default;
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed) {
      uriFreeUriMembersA(&uri);
    }
  }
};

// Whether the library read `text` as one URI reference; throws only std::bad_alloc.
bool parseReference(ParsedURI& into, std::string_view text) {
  const char* errorPosition = nullptr;
  switch (uriParseSingleUriExA(&into.uri, text.data(), text.data() + text.size(), &errorPosition)) {
    case URI_SUCCESS:
      into.parsed = true;
      return true;
    case URI_ERROR_MALLOC:
      throw std::bad_alloc();
    default:
      return false;
  }
}

bool isPresent(const UriTextRangeA& range) {
  return range.first != nullptr;
}

std::string_view view(const UriTextRangeA& range) {
  return isPresent(range) ? std::string_view(range.first, range.afterLast) : std::string_view();
}

std::optional<std::string> optionalText(const UriTextRangeA& range) {
  if (!isPresent(range)) {
    return std::nullopt;
  }
  return std::string(view(range));
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The host as a transfer looks it up: an IPv6 address in its brackets, or a name of unreserved
// characters only. Escapes and sub-delimiters are refused: the transfer library would decode or
// refuse them, and the name it looks up would not be the one written. IPvFuture literals are
// refused too.
std::optional<std::string> hostName(const UriUriA& uri) {
  const auto host = view(uri.hostText);
  if (uri.hostData.ip6 != nullptr) {
    return "[" + std::string(host) + "]";
  }
  if (isPresent(uri.hostData.ipFuture) || host.empty() ||
      !std::all_of(host.begin(), host.end(), isUnreserved)) {
    return std::nullopt;
  }
  return std::string(host);
}

// The port's number in decimal without leading zeros, as a transfer reads it; nothing for a
// number above 65535. The library has already checked that the port is digits only.
std::optional<std::string> portNumber(std::string_view digits) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  unsigned value = 0;
  if (digits.size() > 5 ||
      std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc() ||
      value > 65535) {
    return std::nullopt;
  }
  return std::string(digits);
}

// The segments joined by "/", led by one where the path is absolute.
std::string pathText(const UriPathSegmentA* segment, bool absolute) {
  std::string path = absolute ? "/" : "";
  for (bool first = true; segment != nullptr; segment = segment->next, first = false) {
    if (!first) {
      path += '/';
    }
    path += view(segment->text);
  }
  return path;
}

// The path that a request for `uri`, which has an authority, names: its dot segments removed
// (the library does that in resolving the reference against any absolute base; "%2E" is no dot),
// and "/" when empty. Nothing where the library cannot resolve it.
std::optional<std::string> requestPath(const UriUriA& uri) {
  ParsedURI base;
  ParsedURI resolved;
  if (!parseReference(base, "x:")) {
    return std::nullopt;
  }
  switch (uriAddBaseUriExA(&resolved.uri, &uri, &base.uri, URI_RESOLVE_STRICTLY)) {
    case URI_SUCCESS:
      resolved.parsed = true;
      return pathText(resolved.uri.pathHead, true);
    case URI_ERROR_MALLOC:
      throw std::bad_alloc();
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  ParsedURI parsed;
  if (text.empty() || !parseReference(parsed, text)) {
    return std::nullopt;
  }
  const UriUriA& uri = parsed.uri;
  URL url;
  url.text_ = std::string(text);
  url.scheme_ = optionalText(uri.scheme);
  url.query_ = optionalText(uri.query);
  url.fragment_ = optionalText(uri.fragment);

  // The library reads "//" before an empty authority as an empty host.
  const bool emptyAuthority =
      view(uri.hostText).empty() && !isPresent(uri.userInfo) && !isPresent(uri.portText);
  if (!isPresent(uri.hostText) || emptyAuthority) {
    // No authority, or an empty one: no host, and the path as written (after an empty authority,
    // any path begins with "/").
    const bool absolute =
        uri.absolutePath == URI_TRUE || (emptyAuthority && uri.pathHead != nullptr);
    url.path_ = pathText(uri.pathHead, absolute);
    return url;
  }
  url.host_ = hostName(uri);
  if (!url.host_) {
    return std::nullopt;
  }
  if (const auto port = view(uri.portText); !port.empty()) {
    url.port_ = portNumber(port);
    if (!url.port_) {
      return std::nullopt;
    }
  }
  if (isPresent(uri.userInfo)) {
    const auto userinfo = view(uri.userInfo);
    const auto colon = userinfo.find(':');
    url.user_ = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      url.password_ = std::string(userinfo.substr(colon + 1));
    }
  }
  auto path = requestPath(uri);
  if (!path) {
    return std::nullopt;
  }
  url.path_ = *std::move(path);
  return url;
}

}  // namespace varnello::platform
