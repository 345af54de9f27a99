#include "platform/url.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace varnello::platform {
namespace {

constexpr auto npos = std::string_view::npos;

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

// Every character is one that a URL holds unencoded (unreserved, reserved, or part of a %HH
// escape).
bool hasURLAlphabet(std::string_view text) {
  constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isUnreserved(c) && kReserved.find(c) == npos) {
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

// A host name of unreserved characters only. Escapes are refused: the transfer library would
// decode them, and the name it looks up would not be the one written.
bool isRegisteredName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), isUnreserved);
}

// "[" IPv6 address "]", without a zone; other literals (IPvFuture) are refused.
bool isIPv6Literal(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  in6_addr address{};
  const std::string inside(host.substr(1, host.size() - 2));
  return ::inet_pton(AF_INET6, inside.c_str(), &address) == 1;
}

// The port's number in decimal without leading zeros, as a transfer reads it; nothing for
// anything but one or more digits, or for a number above 65535.
std::optional<std::string> portNumber(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return std::nullopt;
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  unsigned value = 0;
  if (digits.size() > 5 ||
      std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc() ||
      value > 65535) {
    return std::nullopt;
  }
  return std::string(digits);
}

struct Authority {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::string> port;
};

// "[user[:password]@]host[:port]". An empty port after the colon is no port.
std::optional<Authority> parseAuthority(std::string_view text) {
  Authority authority;
  if (const auto at = text.find('@'); at != npos) {
    if (text.find('@', at + 1) != npos) {
      return std::nullopt;
    }
    const auto userinfo = text.substr(0, at);
    const auto colon = userinfo.find(':');
    authority.user = std::string(userinfo.substr(0, colon));
    if (colon != npos) {
      authority.password = std::string(userinfo.substr(colon + 1));
    }
    text.remove_prefix(at + 1);
  }
  // An IPv6 literal holds colons of its own; the port follows its closing bracket.
  const auto hostEnd =
      text.starts_with('[') ? text.find(']') + 1 : std::min(text.find(':'), text.size());
  const auto host = text.substr(0, hostEnd);  // empty without the closing bracket
  const auto rest = text.substr(host.size());
  if (!isRegisteredName(host) && !isIPv6Literal(host)) {
    return std::nullopt;
  }
  if (!rest.empty() && rest.front() != ':') {
    return std::nullopt;
  }
  if (rest.size() > 1) {
    authority.port = portNumber(rest.substr(1));
    if (!authority.port) {
      return std::nullopt;
    }
  }
  authority.host = std::string(host);
  return authority;
}

// Removes the output's last segment and the "/" before it.
void dropLastSegment(std::string& output) {
  const auto slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// The path with its "." and ".." segments resolved, on the text as written (an escaped dot or
// slash is no dot or slash).
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      dropLastSegment(output);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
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
  if (colon != npos && colon < rest.find_first_of("/?#")) {
    if (!isScheme(rest.substr(0, colon))) {
      return std::nullopt;
    }
    url.scheme_ = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  // The fragment runs from the first hash to the end, the query from the first question mark
  // before it.
  if (const auto hash = rest.find('#'); hash != npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') {
    // No authority, or an empty one: no host, and the path as written.
    url.path_ = std::string(rest);
    return url;
  }
  rest.remove_prefix(2);
  const auto slash = std::min(rest.find('/'), rest.size());
  auto authority = parseAuthority(rest.substr(0, slash));
  if (!authority) {
    return std::nullopt;
  }
  url.user_ = std::move(authority->user);
  url.password_ = std::move(authority->password);
  url.host_ = std::move(authority->host);
  url.port_ = std::move(authority->port);
  // As a request for the URL names it.
  url.path_ = slash == rest.size() ? "/" : removeDotSegments(rest.substr(slash));
  return url;
}

}  // namespace varnello::platform
