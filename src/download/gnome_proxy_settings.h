// GNOME's proxy settings (the schema org.gnome.system.proxy), which the proxy helper
// (varnello-proxy gnome) reads with GSettings and writes out one key a line.
#pragma once

#include <string_view>

#include "download/desktop_proxy_settings.h"

namespace varnello::download {

// The settings that the helper wrote, as GNOME's own resolver (glib-networking's) reads them for
// an HTTPS URL: mode "manual" serves through the HTTPS host, else the HTTP host, else the SOCKS
// host, each at its port; mode "auto" runs the autoconfig-url's PAC file (WPAD when that is
// empty); ignore-hosts are the exceptions in both; any other mode, or none, is Mode::none. The
// helper's lines are "KEY VALUE", KEY one of mode, autoconfig-url, ignore-hosts (a line for each
// entry), http.host, http.port, https.host, https.port, socks.host and socks.port; lines it does
// not know are passed over. No credential is read: GNOME keeps the HTTP proxy's login in keys the
// helper never writes out.
DesktopProxySettings gnomeProxySettings(std::string_view helperOutput);

}  // namespace varnello::download
