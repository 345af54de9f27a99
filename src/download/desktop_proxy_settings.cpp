/*
 * Walks the desktop list from left to right as views into the variable's text, without copying,
 * and returns at the first entry it knows; an unset variable, an empty one and a list of unknown
 * names all end at the environment.
 */
#include "download/desktop_proxy_settings.h"

#include <array>
#include <string_view>

#include <strings.h>

namespace varnello::download {
namespace {

// The names that the desktops give themselves in XDG_CURRENT_DESKTOP.
constexpr std::array<const char*, 8> kGnomeSettingsDesktops = {
    "GNOME", "X-Cinnamon", "MATE", "Budgie", "Unity", "Pantheon", "Deepin", "UKUI"};
constexpr const char* kPlasma = "KDE";

// The lengths must match first, because an entry is not null-terminated and a mere prefix must not
// count.
bool names(std::string_view entry, const char* desktop) {
  return entry.size() == std::char_traits<char>::length(desktop) &&
         ::strncasecmp(entry.data(), desktop, entry.size()) == 0;
}

}  // namespace

ProxySettingsStore proxySettingsStoreOf(const EnvironmentVariable& variable) {
  const char* desktops = variable("XDG_CURRENT_DESKTOP");
  std::string_view rest = desktops ? desktops : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto entry = rest.substr(0, colon);
    for (const char* desktop : kGnomeSettingsDesktops) {
      if (names(entry, desktop)) {
        return ProxySettingsStore::gnome;
      }
    }
    if (names(entry, kPlasma)) {
      return ProxySettingsStore::plasma;
    }
    // After the last entry, npos + 1 would wrap to 0 and repeat that entry forever, so the rest is
    // emptied instead.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return ProxySettingsStore::environment;
}

}  // namespace varnello::download
