#include "download/proxy_choice.h"

#include <map>

#include <gtest/gtest.h>

namespace varnello::download {
namespace {

TEST(ProxyChoice, AProxyIsTakenWithoutCredentialsPathOrQueryAndOnlyInSchemesTheDownloadUses) {
  const struct {
    const char* given;
    std::optional<std::string> usable;
  } cases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://user:secret@proxy.example:3128/path?query", "http://proxy.example:3128"},
      {"https://user@proxy.example", "https://proxy.example"},
      {"proxy.example:8080", "http://proxy.example:8080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      // SOCKS: any version is taken as 5, and the proxy resolves the host name.
      {"socks://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks5://user:secret@proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks5h://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks4://proxy.example:1080", std::nullopt},
      {"ftp://proxy.example", std::nullopt},
      {"direct://", std::nullopt},
      {"", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(usableProxy(c.given), c.usable);
  }
}

TEST(ProxyChoice, TheDesktopsFirstUsableAnswerDecidesAndOtherwiseTheEnvironmentInItsOrder) {
  using Environment = std::map<std::string, std::string>;
  const struct {
    const char* name;
    std::vector<std::string> desktop;
    Environment environment;
    ProxyChoice chosen;
  } cases[] = {
      {"desktop proxy over the environment",
       {"http://u:p@desktop:3128", "direct://"},
       {{"https_proxy", "http://env:1"}},
       {"http://desktop:3128", "the desktop's proxy resolver"}},
      {"an unusable desktop entry is passed over",
       {"socks4://old:1080", "socks://desktop:1080"},
       {},
       {"socks5h://desktop:1080", "the desktop's proxy resolver"}},
      {"desktop direct leaves it to the environment",
       {"direct://", "http://later:1"},
       {{"all_proxy", "socks5://env:1080"}},
       {"socks5h://env:1080", "all_proxy"}},
      {"a failed resolver leaves it to the environment",
       {},
       {{"HTTPS_PROXY", "http://env:2"}},
       {"http://env:2", "HTTPS_PROXY"}},
      {"https_proxy before HTTPS_PROXY before all_proxy",
       {"direct://"},
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}, {"all_proxy", "http://c:1"}},
       {"http://a:1", "https_proxy"}},
      {"an empty variable counts as unset",
       {"direct://"},
       {{"https_proxy", ""}, {"ALL_PROXY", "http://d:1"}},
       {"http://d:1", "ALL_PROXY"}},
      {"an unusable variable means direct, as with the transfer library",
       {"direct://"},
       {{"https_proxy", "socks4://e:1"}, {"all_proxy", "http://f:1"}},
       {}},
      {"http_proxy is not the transfer library's for HTTPS",
       {"direct://"},
       {{"http_proxy", "http://g:1"}},
       {}},
      {"nothing at all", {"direct://"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto variable = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(chooseProxy(c.desktop, variable), c.chosen);
  }
}

}  // namespace
}  // namespace varnello::download
