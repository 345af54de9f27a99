// Which proxy, if any, a package download goes through, from what the desktop's proxy resolver
// answers and from the environment's proxy variables.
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
  // What named it: "the desktop's proxy resolver" or the environment variable; empty without a
  // proxy.
  std::string source;

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// Reads one environment variable: its value, or null when it is not set.
using EnvironmentVariable = std::function<const char*(const char* name)>;

// Chooses the proxy of an HTTPS download. `desktopAnswer` is the desktop resolver's list for the
// download's URL, best first ("direct://" for none; empty when the resolver failed): its first
// entry that the download can use decides. When that is "direct://", or no entry can be used, the
// proxy variables that the transfer library reads for HTTPS decide, in its order (https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY; the resolver of a desktop other than GNOME has read the first
// two already, GNOME's reads none). Either way the transfer library still goes direct to a host
// that no_proxy names. Any thread; `variable` is called on it.
ProxyChoice chooseProxy(const std::vector<std::string>& desktopAnswer,
                        const EnvironmentVariable& variable);

// `proxy` as the download may use it: an HTTP or HTTPS proxy, or SOCKS5 ("socks" meaning any
// version is taken as 5), host names always resolved by the SOCKS proxy; a URL without a scheme
// is an HTTP proxy. Credentials, path and query are dropped: no credential is ever sent to a
// proxy. Nothing for another scheme or what is not a URL.
std::optional<std::string> usableProxy(std::string_view proxy);

}  // namespace varnello::download
