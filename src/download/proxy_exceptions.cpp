/*
 * Decides whether a download's host and port are covered by a list of exceptions.
 * exceptionEntries() splits the list, proxyTargetOf() normalises the URL's host, and
 * exceptsTarget() compares the two. Each entry is split into host and port and then follows either
 * the address path or the name path, depending on whether its host parses as an address or
 * contains a slash. The comparisons rely on the target's host being in the form that
 * proxyTargetOf() gives it.
 */
#include "download/proxy_exceptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include <arpa/inet.h>

namespace varnello::download {
namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// A number of `text` alone, within [low, high].
std::optional<int> numberIn(std::string_view text, int low, int high) {
  int value = 0;
  const auto* end = text.data() + text.size();
  // from_chars accepts neither leading blanks nor '+', and `stop` must reach the end, so "80a" is
  // refused. A number too large for int comes back as an error and not as a wrapped value.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// An IPv4 address fills the first four bytes and leaves the others zero, so both families share
// one prefix comparison.
struct Address {
  int family = 0;  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};
  int bits() const noexcept { return family == AF_INET ? 32 : 128; }
};

std::optional<Address> addressOf(std::string_view text) {
  // inet_pton() needs a terminated string, which a view does not guarantee.
  const std::string terminated(text);
  Address address;
  for (const int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, terminated.c_str(), address.bytes.data()) == 1) {
      address.family = family;
      return address;
    }
  }
  return std::nullopt;
}

// Both addresses must be of one family, and `bits` must lie between 0 and that family's bits().
bool samePrefix(const Address& a, const Address& b, int bits) {
  const auto whole = static_cast<std::size_t>(bits / 8);
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                  b.bytes.begin())) {
    return false;
  }
  const int rest = bits % 8;
  // Returning here also keeps the index below in range: for 128 bits `whole` is 16, one past the
  // last byte.
  if (rest == 0) {
    return true;
  }
  // For fe80::/10, `whole` is 1 and `rest` is 2, so the mask is 0xC0. A second byte of 0xBF gives
  // 0x80 and matches 0x80; 0xC0 does not.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// An entry taken apart: its host part (a name, an address or a range) and its port, if any.
struct Entry {
  // A view into the entry's text, without brackets or port.
  std::string_view host;
  std::optional<int> port;
  bool valid = true;
};

Entry partsOf(std::string_view entry) {
  Entry parts{entry, std::nullopt};
  std::string_view port;
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) {
      return {entry, std::nullopt, false};
    }
    parts.host = entry.substr(1, close - 1);
    const auto rest = entry.substr(close + 1);
    if (rest.empty()) {
      return parts;
    }
    if (!rest.starts_with(':')) {
      return {entry, std::nullopt, false};
    }
    port = rest.substr(1);
  } else if (const auto colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    // One colon: a host and its port. More are an IPv6 address without brackets.
    parts.host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  } else {
    return parts;
  }
  // A colon promises a port, so "host:", "host:0" and "host:http" make the entry invalid; they are
  // not read as the host at any port.
  parts.port = numberIn(port, 1, 65535);
  parts.valid = parts.port.has_value();
  return parts;
}

bool addressEntryNames(std::string_view host, const std::optional<Address>& target) {
  const auto slash = host.find('/');
  const auto address = addressOf(host.substr(0, slash));
  if (!address || !target || target->family != address->family) {
    return false;
  }
  // Without a slash all bits count. "/0" compares none and so covers every address of the same
  // family.
  int bits = address->bits();
  if (slash != std::string_view::npos) {
    const auto given = numberIn(host.substr(slash + 1), 0, address->bits());
    if (!given) {
      return false;
    }
    bits = *given;
  }
  return samePrefix(*address, *target, bits);
}

// Expects `target` in lower case and without a final dot; only the entry's name is normalised
// here.
bool nameEntryNames(std::string_view name, std::string_view target) {
  if (name.starts_with("*.")) {
    name.remove_prefix(2);
  } else if (name.starts_with('.')) {
    name.remove_prefix(1);
  }
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  if (name.empty()) {
    return false;
  }
  const auto lower = lowered(name);
  return target == lower || (target.size() > lower.size() && target.ends_with(lower) &&
                             target[target.size() - lower.size() - 1] == '.');
}

bool entryNames(std::string_view entry,
                const ProxyTarget& target,
                const std::optional<Address>& targetAddress) {
  if (entry == "*") {
    return true;
  }
  const auto parts = partsOf(entry);
  if (!parts.valid || (parts.port && *parts.port != target.port)) {
    return false;
  }
  if (parts.host.find('/') != std::string_view::npos || addressOf(parts.host)) {
    return addressEntryNames(parts.host, targetAddress);
  }
  return !targetAddress && nameEntryNames(parts.host, target.host);
}

}  // namespace

std::optional<ProxyTarget> proxyTargetOf(const platform::URL& url) {
  if (!url.host() || url.host()->empty()) {
    return std::nullopt;
  }
  std::string_view host = *url.host();
  // The brackets have to go because inet_pton() does not accept them.
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  ProxyTarget target{lowered(host), 443};
  if (url.port()) {
    target.port = numberIn(*url.port(), 0, 65535).value_or(443);
  }
  return target;
}

std::vector<std::string> exceptionEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < list.size()) {
    const auto end = list.find_first_of(", \t\r\n", start);
    // In "a, b" the comma ends "a", the blank after it ends an empty entry that is dropped, and
    // "b" runs to the end of the list.
    const auto entry = list.substr(start, end == std::string_view::npos ? end : end - start);
    if (!entry.empty()) {
      entries.emplace_back(entry);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return entries;
}

bool exceptsTarget(const std::vector<std::string>& exceptions, const ProxyTarget& target) {
  // The target is parsed once for the whole list. An empty list names no host.
  const auto targetAddress = addressOf(target.host);
  return std::any_of(exceptions.begin(), exceptions.end(), [&](const std::string& entry) {
    return entryNames(entry, target, targetAddress);
  });
}

}  // namespace varnello::download
