// The one decision of the proxy that serves a download, from the desktop's settings and the
// environment; the installer and the release check both take it (ProxyLookup).
#pragma once

#include <optional>
#include <string>

#include "download/desktop_proxy_settings.h"
#include "download/proxy_choice.h"
#include "download/proxy_exceptions.h"

namespace varnello::download {

// The decision, or the PAC file that must run before it can be taken.
struct ProxyPlan {
  // The choice; nothing when the PAC file below decides.
  std::optional<ProxyChoice> choice;
  // For a PAC file, what the desktop's settings say (Mode::automatic): its URL, empty for WPAD.
  std::string pacURL;
  std::string pacSource;

  friend bool operator==(const ProxyPlan&, const ProxyPlan&) = default;
};

// Decides for `target`. Without settings (a desktop that keeps none, or whose settings could not
// be read) or with settings in Mode::none, the environment decides (proxyFromEnvironment()).
// Otherwise the desktop's settings alone decide, as its own programs read them: a host that their
// exceptions name goes direct (or, reversed, a host that they do not name); in manual mode their
// first usable proxy serves, and when they name none that the download can use, the environment
// decides after all; in automatic mode the plan is their PAC file, whose answer then decides
// through choiceFromPacFile(). `variable` is called on the calling thread.
ProxyPlan planProxy(const std::optional<DesktopProxySettings>& settings,
                    const ProxyTarget& target,
                    const EnvironmentVariable& variable);

// The choice that a PAC file's answer (nothing: it could not be had) makes for `plan`: its first
// usable entry, "direct://" included; the environment's when it has none.
ProxyChoice choiceFromPacFile(const ProxyPlan& plan,
                              const std::optional<std::vector<std::string>>& answer,
                              const ProxyTarget& target,
                              const EnvironmentVariable& variable);

}  // namespace varnello::download
