// KDE Plasma's proxy settings: the group [Proxy Settings] of kioslaverc in the user's
// configuration folder, read as a file (as KIO keeps it in Plasma 5 and 6), with no KDE program.
#pragma once

#include <optional>
#include <string_view>

#include "download/desktop_proxy_settings.h"

namespace varnello::download {

// The settings that `kioslaverc` holds, as KIO reads them for an HTTPS URL. ProxyType 1 (manual)
// serves through httpsProxy, else socksProxy ("http://host:port", or "http://host port" with
// the space that Plasma writes), except for the hosts of NoProxyFor (a list separated by commas)
// or, with ReversedException, for all others; 2 runs the PAC file that "Proxy Config Script"
// names, 3 the one WPAD finds; 4 takes the proxies and exceptions from the environment variables
// whose names those keys hold, the proxy's source then being that variable; 0, none, or anything
// else is Mode::none. Other groups, and keys of another language ("key[de]"), are passed over.
// `variable` reads the environment, on the calling thread.
DesktopProxySettings plasmaProxySettings(std::string_view kioslaverc,
                                         const EnvironmentVariable& variable);

// The content of the user's kioslaverc: $XDG_CONFIG_HOME/kioslaverc when XDG_CONFIG_HOME is an
// absolute path, else ~/.config/kioslaverc (the home from the account database). Nothing when
// there is no such file, or it is not a regular file of the user's own that no one else may
// write, or it is larger than any real one (readUsersOwnFile()). Blocks briefly; any thread.
std::optional<std::string> readPlasmaProxyFile(const EnvironmentVariable& variable);

}  // namespace varnello::download
