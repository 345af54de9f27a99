#include "download/proxy_decision.h"

#include <string>

#include <gtest/gtest.h>

#include "download/proxy_test_support.h"

namespace varnello::download {
namespace {

using Mode = DesktopProxySettings::Mode;

TEST(ProxyDecision, TheDesktopsSettingsDecideWhereTheyNameAProxyAndTheEnvironmentOtherwise) {
  const TestEnvironment environment = {{"https_proxy", "http://env:1"}};
  const DesktopProxySettings manual{.mode = Mode::manual,
                                    .proxies = {"http://u:p@desktop:3128"},
                                    .exceptions = {"localhost", "127.0.0.0/8"},
                                    .source = "GNOME's proxy settings"};
  auto reversed = manual;
  reversed.exceptionsReversed = true;
  auto unusable = manual;
  unusable.proxies = {"socks4://old:1080"};
  const DesktopProxySettings pac{.mode = Mode::automatic,
                                 .pacURL = "file:///p.pac",
                                 .exceptions = {"localhost"},
                                 .source = "GNOME's PAC file"};
  const struct {
    const char* name;
    std::optional<DesktopProxySettings> settings;
    ProxyTarget target;
    ProxyPlan plan;
  } cases[] = {
      {"no settings: the environment",
       std::nullopt,
       {"example.com", 443},
       {ProxyChoice{"http://env:1", "https_proxy"}}},
      {"settings of no proxy: the environment",
       DesktopProxySettings{},
       {"example.com", 443},
       {ProxyChoice{"http://env:1", "https_proxy"}}},
      {"manual, without its credentials",
       manual,
       {"example.com", 443},
       {ProxyChoice{"http://desktop:3128", "GNOME's proxy settings"}}},
      {"an exception goes direct, not through the environment's proxy",
       manual,
       {"127.0.0.1", 18441},
       {ProxyChoice{"", "GNOME's proxy settings"}}},
      {"reversed: only the exceptions through the proxy",
       reversed,
       {"example.com", 443},
       {ProxyChoice{"", "GNOME's proxy settings"}}},
      {"reversed: an exception through it",
       reversed,
       {"localhost", 443},
       {ProxyChoice{"http://desktop:3128", "GNOME's proxy settings"}}},
      {"manual without a usable proxy: the environment",
       unusable,
       {"example.com", 443},
       {ProxyChoice{"http://env:1", "https_proxy"}}},
      {"a PAC file to run",
       pac,
       {"example.com", 443},
       {std::nullopt, "file:///p.pac", "GNOME's PAC file"}},
      {"an exception of the PAC file's settings",
       pac,
       {"localhost", 443},
       {ProxyChoice{"", "GNOME's PAC file"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planProxy(c.settings, c.target, reading(environment)), c.plan);
  }
}

TEST(ProxyDecision, APacFilesFirstUsableAnswerDecidesAndWithoutOneTheEnvironment) {
  const TestEnvironment environment = {{"all_proxy", "socks5://env:1080"}};
  const ProxyPlan plan{std::nullopt, "file:///p.pac", "Plasma's PAC file"};
  const ProxyTarget target{"example.com", 443};
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> answer;
    ProxyChoice chosen;
  } cases[] = {
      {"a proxy",
       std::vector<std::string>{"http://pac:3128", "direct://"},
       {"http://pac:3128", "Plasma's PAC file"}},
      {"direct", std::vector<std::string>{"direct://"}, {"", "Plasma's PAC file"}},
      {"nothing usable",
       std::vector<std::string>{"socks4://old:1"},
       {"socks5h://env:1080", "all_proxy"}},
      {"no answer", std::nullopt, {"socks5h://env:1080", "all_proxy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choiceFromPacFile(plan, c.answer, target, reading(environment)), c.chosen);
  }
}

}  // namespace
}  // namespace varnello::download
