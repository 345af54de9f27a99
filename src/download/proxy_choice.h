// Which proxy, if any, a package download goes through, and the forms of a proxy that it uses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::download {

struct ProxyChoice {
  // The proxy as the transfer library takes it, "scheme://host[:port]" and nothing else; empty:
  // none, the download connects to its server itself.
  std::string url;
  // What decided: the environment variable ("https_proxy") or the desktop's settings ("GNOME's
  // proxy settings"), also for a direct connection that they chose ("no_proxy"); empty when
  // nothing names a proxy at all.
  std::string source;

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// Reads one environment variable: its value, or null when it is not set.
using EnvironmentVariable = std::function<const char*(const char* name)>;

// The choice that a resolver's answer for an HTTPS URL makes, its entries best first as GIO's
// resolvers and PAC files give them ("http://host:port", "socks5://host:port", "direct://"): its
// first entry that is "direct://" or a proxy the download can use decides, named by `source`;
// nothing when no entry does.
std::optional<ProxyChoice> firstUsableProxy(const std::vector<std::string>& answer,
                                            std::string_view source);

// `proxy` as the download may use it: an HTTP or HTTPS proxy, or SOCKS5 ("socks" meaning any
// version is taken as 5), host names always resolved by the SOCKS proxy; a URL without a scheme
// is an HTTP proxy. Credentials, path and query are dropped: no credential is ever sent to a
// proxy. Nothing for another scheme or what is not a URL.
std::optional<std::string> usableProxy(std::string_view proxy);

}  // namespace varnello::download
