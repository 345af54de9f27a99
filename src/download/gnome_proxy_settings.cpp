/*
 * Reads the helper's lines into a map first and builds the settings from it afterwards, so the
 * mode may come before or after the keys it governs. The ignore-hosts entries bypass the map,
 * which holds one value per key, and keep their order; of other repeated keys the last value wins.
 */
#include "download/gnome_proxy_settings.h"

#include <map>
#include <string>

namespace varnello::download {
namespace {

constexpr const char* kManualSource = "GNOME's proxy settings";
constexpr const char* kAutomaticSource = "GNOME's PAC file";

// "host:port" of a proxy that GNOME's settings name, an IPv6 address in brackets; empty without a
// host.
std::string authority(const std::map<std::string, std::string, std::less<>>& keys,
                      std::string_view child) {
  const auto host = keys.find(std::string(child) + ".host");
  if (host == keys.end() || host->second.empty()) {
    return {};
  }
  const auto port = keys.find(std::string(child) + ".port");
  // A colon without a leading bracket marks a bare IPv6 address: host "::1" with port "3128" gives
  // "[::1]:3128", while "[::1]" keeps the brackets it has.
  const bool bare = host->second.find(':') != std::string::npos && !host->second.starts_with('[');
  return (bare ? "[" + host->second + "]" : host->second) + ":" +
         (port == keys.end() ? std::string("0") : port->second);
}

}  // namespace

DesktopProxySettings gnomeProxySettings(std::string_view helperOutput) {
  std::map<std::string, std::string, std::less<>> keys;
  DesktopProxySettings settings;
  while (!helperOutput.empty()) {
    const auto end = helperOutput.find('\n');
    const auto line = helperOutput.substr(0, end);
    // Advances before the line is examined, so that skipping a malformed line cannot loop on it.
    helperOutput =
        end == std::string_view::npos ? std::string_view() : helperOutput.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      continue;
    }
    const auto key = line.substr(0, space);
    // Only the first space separates, so a value may contain spaces or be empty.
    const auto value = line.substr(space + 1);
    if (key == "ignore-hosts") {
      settings.exceptions.emplace_back(value);
    } else {
      keys.insert_or_assign(std::string(key), std::string(value));
    }
  }
  const auto mode = keys.find("mode");
  if (mode != keys.end() && mode->second == "manual") {
    settings.mode = DesktopProxySettings::Mode::manual;
    settings.source = kManualSource;
    // At most one proxy is added; with no host set, the mode stays manual and the list empty.
    if (auto https = authority(keys, "https"); !https.empty()) {
      settings.proxies.push_back("http://" + https);
    } else if (auto http = authority(keys, "http"); !http.empty()) {
      settings.proxies.push_back("http://" + http);
    } else if (auto socks = authority(keys, "socks"); !socks.empty()) {
      settings.proxies.push_back("socks://" + socks);
    }
  } else if (mode != keys.end() && mode->second == "auto") {
    settings.mode = DesktopProxySettings::Mode::automatic;
    settings.source = kAutomaticSource;
    if (const auto url = keys.find("autoconfig-url"); url != keys.end()) {
      settings.pacURL = url->second;
    }
  } else {
    // The entries were collected before the mode was known, so they are dropped here.
    settings.exceptions.clear();
  }
  return settings;
}

}  // namespace varnello::download
