// The hosts that a download reaches without its proxy: the environment's no_proxy and the lists
// of hosts that the desktops' proxy settings exempt, all read one way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace varnello::download {

// Where a download connects: the host as its URL names it, in lower case and without a final dot
// (an IPv6 address without its brackets), and the port, 443 where the URL names none.
struct ProxyTarget {
  std::string host;
  int port = 443;

  friend bool operator==(const ProxyTarget&, const ProxyTarget&) = default;
};

// The target of the HTTPS URL `url`; nothing for a URL without a host.
std::optional<ProxyTarget> proxyTargetOf(const platform::URL& url);

// The entries of a list such as no_proxy's, separated by commas or white space; empty ones are
// dropped.
std::vector<std::string> exceptionEntries(std::string_view list);

// Whether one of `exceptions` names `target`. Read as curl reads no_proxy: "*" names every host;
// a name names that host and every host below it ("example.com" and ".example.com" both name
// example.com and www.example.com, never notexample.com), also written "*.example.com" as GNOME
// writes it; an IPv4 or IPv6 address names that address, and with a prefix length the range
// ("127.0.0.0/8", "fe80::/10"); case and a final dot do not count. A name is compared with names
// and an address with addresses only: no name is looked up. Beyond curl, which never matches an
// entry with a port, an entry may name a port, as Go's HTTP client reads it ("127.0.0.1:8443",
// "[::1]:8443", "example.com:443"), and then names the host at that port alone. An entry that is
// none of these (a port that is not a number, a prefix longer than the address) names nothing.
bool exceptsTarget(const std::vector<std::string>& exceptions, const ProxyTarget& target);

}  // namespace varnello::download
