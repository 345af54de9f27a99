#include "platform/url.h"

#include <algorithm>

namespace varnello::platform {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a %HH escape.
bool isEncoded(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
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

bool isIPLiteral(std::string_view host) {
  // "[" IPv6address / IPvFuture "]"; the inside is checked for its alphabet only.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  const auto inside = host.substr(1, host.size() - 2);
  return std::all_of(inside.begin(), inside.end(), [](char c) {
    return isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c);
  });
}

}  // namespace

bool URL::parseAuthority(std::string_view authority) {
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    if (!isEncoded(userinfo, ":")) {
      return false;
    }
    const auto colon = userinfo.find(':');
    user_ = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      password_ = std::string(userinfo.substr(colon + 1));
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = authority.substr(0, close + 1);
    if (!isIPLiteral(host)) {
      return false;
    }
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') {
      return false;
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!isEncoded(host, "")) {
      return false;
    }
    authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
  }
  if (!authority.empty()) {  // ":" port
    const auto port = authority.substr(1);
    if (!std::all_of(port.begin(), port.end(), isDigit)) {
      return false;
    }
    port_ = std::string(port);
  }
  if (!host.empty()) {
    host_ = std::string(host);
  }
  return true;
}

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  URL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    const auto fragment = rest.substr(hash + 1);
    if (!isEncoded(fragment, ":@/?")) {
      return std::nullopt;
    }
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    const auto query = rest.substr(question + 1);
    if (!isEncoded(query, ":@/?")) {
      return std::nullopt;
    }
    url.query_ = std::string(query);
    rest = rest.substr(0, question);
  }
  const auto colon = rest.find(':');
  const auto slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    // A colon in the first segment is either the end of a scheme or not allowed there at all.
    const auto scheme = rest.substr(0, colon);
    if (!isScheme(scheme)) {
      return std::nullopt;
    }
    url.scheme_ = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find('/'), rest.size());
    if (!url.parseAuthority(rest.substr(0, end))) {
      return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  if (!isEncoded(rest, ":@/")) {
    return std::nullopt;
  }
  url.path_ = std::string(rest);
  return url;
}

}  // namespace varnello::platform
