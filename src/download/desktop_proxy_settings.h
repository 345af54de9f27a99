// The proxy settings of the user's desktop: which desktop keeps them where, and what they say for
// an HTTPS download, read from GNOME's settings (gnome_proxy_settings.h) or Plasma's
// (plasma_proxy_settings.h).
#pragma once

#include <string>
#include <vector>

#include "download/proxy_choice.h"

namespace varnello::download {

// Where the desktop keeps its proxy settings, as the established browsers follow the desktops:
// GNOME's settings (org.gnome.system.proxy) for GNOME, Cinnamon, MATE, Budgie, Unity, Pantheon,
// Deepin and UKUI, which all keep them there; Plasma's kioslaverc for KDE Plasma; the
// environment's variables everywhere else (Xfce, LXQt, a window manager alone).
enum class ProxySettingsStore { gnome, plasma, environment };

// The store of the desktop that XDG_CURRENT_DESKTOP names: the first of its entries (a list
// separated by colons, "ubuntu:GNOME") that names one of the desktops above decides, whatever
// their case. `variable` is called on the calling thread.
ProxySettingsStore proxySettingsStoreOf(const EnvironmentVariable& variable);

// What a desktop's proxy settings say for an HTTPS download.
struct DesktopProxySettings {
  enum class Mode {
    none,       // no proxy is set: the environment decides, as without a desktop
    manual,     // the proxies below
    automatic,  // the PAC file at pacURL, or, when that is empty, the one WPAD finds
  };
  Mode mode = Mode::none;
  // What the desktop's resolver answers for an HTTPS URL in manual mode, best first, as the
  // desktop writes it ("http://proxy.example:3128", "socks://proxy.example:1080").
  std::vector<std::string> proxies;
  std::string pacURL;
  // The hosts that go direct in either mode (exceptsTarget()); with `exceptionsReversed` the
  // proxy serves only those, as Plasma offers.
  std::vector<std::string> exceptions;
  bool exceptionsReversed = false;
  // What the choice names as its source: "GNOME's proxy settings", "GNOME's PAC file", ...
  std::string source;

  friend bool operator==(const DesktopProxySettings&, const DesktopProxySettings&) = default;
};

}  // namespace varnello::download
