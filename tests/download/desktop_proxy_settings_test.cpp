// Where each desktop keeps its proxy settings, and what GNOME's and Plasma's say.
#include "download/desktop_proxy_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "download/gnome_proxy_settings.h"
#include "download/plasma_proxy_settings.h"
#include "download/proxy_test_support.h"

namespace varnello::download {
namespace {

using Mode = DesktopProxySettings::Mode;

// XDG_CURRENT_DESKTOP is a colon-separated list, and one known entry is enough:
// "Unity:Unity7:ubuntu" leads to GNOME's store through its parts. Entries match regardless of case
// ("gnome") but only as a whole, so "GNOME-Flashback-Other" falls through to the environment, as
// do desktops without a store of their own here, such as XFCE.
TEST(DesktopProxySettings, EachDesktopIsFollowedToWhereItKeepsItsProxySettings) {
  const struct {
    const char* desktop;  // XDG_CURRENT_DESKTOP; null: not set
    ProxySettingsStore store;
  } cases[] = {
      {"GNOME", ProxySettingsStore::gnome},
      {"ubuntu:GNOME", ProxySettingsStore::gnome},
      {"X-Cinnamon", ProxySettingsStore::gnome},
      {"MATE", ProxySettingsStore::gnome},
      {"Budgie:GNOME", ProxySettingsStore::gnome},
      {"Unity:Unity7:ubuntu", ProxySettingsStore::gnome},
      {"Pantheon", ProxySettingsStore::gnome},
      {"Deepin", ProxySettingsStore::gnome},
      {"UKUI", ProxySettingsStore::gnome},
      {"gnome", ProxySettingsStore::gnome},
      {"KDE", ProxySettingsStore::plasma},
      {"XFCE", ProxySettingsStore::environment},
      {"LXQt", ProxySettingsStore::environment},
      {"GNOME-Flashback-Other", ProxySettingsStore::environment},
      {"", ProxySettingsStore::environment},
      {nullptr, ProxySettingsStore::environment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop ? c.desktop : "(not set)");
    // A new map for each row, so that no desktop name carries over into the row where the variable
    // must be missing.
    TestEnvironment environment;
    // An empty value and a missing variable are separate cases: the "" row sets the key, the null
    // row leaves it out, and both must end at the environment.
    if (c.desktop) {
      environment["XDG_CURRENT_DESKTOP"] = c.desktop;
    }
    EXPECT_EQ(proxySettingsStoreOf(reading(environment)), c.store);
  }
}

TEST(DesktopProxySettings, GnomesSettingsAreReadAsGnomesOwnResolverReadsThemForHttps) {
  // A repeated key adds one exception per line, in order. The same lines also go into the "no
  // proxy" row, where mode none must drop them along with the host.
  const std::string ignored = "ignore-hosts localhost\nignore-hosts 127.0.0.0/8\n";
  const struct {
    const char* name;
    // Each line is a key, a space and a value; the space stays when the value is empty. In mode
    // auto an empty autoconfig-url therefore means WPAD, expected as automatic without a pacURL.
    std::string written;  // by the helper
    // Members that a row doesn't name keep their defaults, so {} expects settings that say nothing
    // at all.
    DesktopProxySettings settings;
  } cases[] = {
      {"the HTTPS host",
       "mode manual\n" + ignored +
           "http.host web\nhttp.port 8080\nhttps.host secure\nhttps.port 3128\n"
           "socks.host socks\nsocks.port 1080\n",
       {.mode = Mode::manual,
        .proxies = {"http://secure:3128"},
        .exceptions = {"localhost", "127.0.0.0/8"},
        .source = "GNOME's proxy settings"}},
      {"else the HTTP host",
       "mode manual\nhttp.host web\nhttp.port 8080\nhttps.host \nhttps.port 0\n",
       {.mode = Mode::manual, .proxies = {"http://web:8080"}, .source = "GNOME's proxy settings"}},
      {"else the SOCKS host; an IPv6 address in brackets",
       "mode manual\nhttp.host \nsocks.host ::1\nsocks.port 1080\n",
       {.mode = Mode::manual,
        .proxies = {"socks://[::1]:1080"},
        .source = "GNOME's proxy settings"}},
      {"manual without a host",
       "mode manual\nhttps.host \n",
       {.mode = Mode::manual, .source = "GNOME's proxy settings"}},
      {"a PAC file",
       "mode auto\nautoconfig-url file:///etc/proxy.pac\n" + ignored,
       {.mode = Mode::automatic,
        .pacURL = "file:///etc/proxy.pac",
        .exceptions = {"localhost", "127.0.0.0/8"},
        .source = "GNOME's PAC file"}},
      {"WPAD",
       "mode auto\nautoconfig-url \n",
       {.mode = Mode::automatic, .source = "GNOME's PAC file"}},
      {"no proxy", "mode none\n" + ignored + "https.host secure\nhttps.port 3128\n", {}},
      {"no schema: nothing written", "", {}},
      {"lines it does not know",
       "mode manual\nbroken\nhttps.host h\nhttps.port 1\nother x\n",
       {.mode = Mode::manual, .proxies = {"http://h:1"}, .source = "GNOME's proxy settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gnomeProxySettings(c.written), c.settings);
  }
}

// ProxyType decides which other keys count: 0 ignores the proxies, 1 takes them literally, 2 uses
// the script, 3 ignores even a script that is present, and 4 treats the values as names of
// variables to look up.
TEST(DesktopProxySettings, PlasmasKioslavercIsReadAsKioReadsItForHttps) {
  // SOCKS_PROXY and UNSET are absent here. A type 4 file that names only UNSET must give default
  // settings, not manual ones without a proxy.
  const TestEnvironment environment = {{"HTTPS_PROXY", "http://from-env:3128"},
                                       {"NO_PROXY", "localhost,.intranet"}};
  const struct {
    const char* name;
    const char* kioslaverc;
    DesktopProxySettings settings;
  } cases[] = {
      {"manual, the port after a space as Plasma writes it",
       "[Proxy Settings]\nNoProxyFor=localhost,127.0.0.1\nProxyType=1\nReversedException=false\n"
       "httpProxy=http://web 8080\nhttpsProxy=http://secure 3128\nsocksProxy=socks://socks 1080\n",
       {.mode = Mode::manual,
        .proxies = {"http://secure:3128"},
        .exceptions = {"localhost", "127.0.0.1"},
        .source = "Plasma's proxy settings"}},
      {"manual, the SOCKS proxy without an HTTPS one; reversed exceptions",
       "[Proxy Settings]\nProxyType=1\nhttpsProxy=\nsocksProxy=socks://socks:1080\n"
       "NoProxyFor=.example.com\nReversedException=true\n",
       {.mode = Mode::manual,
        .proxies = {"socks://socks:1080"},
        .exceptions = {".example.com"},
        .exceptionsReversed = true,
        .source = "Plasma's proxy settings"}},
      {"a PAC file",
       "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.example/p.pac\n",
       {.mode = Mode::automatic,
        .pacURL = "http://wpad.example/p.pac",
        .source = "Plasma's PAC file"}},
      {"WPAD",
       "[Proxy Settings]\nProxyType=3\nProxy Config Script=http://ignored/p.pac\n",
       {.mode = Mode::automatic, .source = "Plasma's PAC file"}},
      {"the environment's variables that Plasma names",
       "[Proxy Settings]\nProxyType=4\nhttpsProxy=HTTPS_PROXY\nsocksProxy=SOCKS_PROXY\n"
       "NoProxyFor=NO_PROXY\n",
       {.mode = Mode::manual,
        .proxies = {"http://from-env:3128"},
        .exceptions = {"localhost", ".intranet"},
        .source = "HTTPS_PROXY"}},
      {"variables that are not set", "[Proxy Settings]\nProxyType=4\nhttpsProxy=UNSET\n", {}},
      {"no proxy", "[Proxy Settings]\nProxyType=0\nhttpsProxy=http://secure 3128\n", {}},
      {"KConfig's flags, comments and another group",
       "[Other]\nProxyType=1\n[Proxy Settings][$i]\n# comment\nProxyType[$e]=1\n"
       "httpsProxy[de]=http://localised 1\nhttpsProxy = "
       "http://secure:3128\n[Later]\nhttpsProxy=x\n",
       {.mode = Mode::manual,
        .proxies = {"http://secure:3128"},
        .source = "Plasma's proxy settings"}},
      {"an empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets the same variables, which also shows that they stay out of the other types:
    // with ProxyType=0 the result is empty although HTTPS_PROXY is set.
    EXPECT_EQ(plasmaProxySettings(c.kioslaverc, reading(environment)), c.settings);
  }
}

}  // namespace
}  // namespace varnello::download
