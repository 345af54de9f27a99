#include "download/proxy_choice.h"

#include <gtest/gtest.h>

#include "download/proxy_test_support.h"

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

TEST(ProxyChoice, AnAnswersFirstUsableEntryDecidesDirectIncluded) {
  const struct {
    const char* name;
    std::vector<std::string> answer;
    std::optional<ProxyChoice> chosen;
  } cases[] = {
      {"first proxy, without its credentials",
       {"http://u:p@desktop:3128", "direct://"},
       ProxyChoice{"http://desktop:3128", "source"}},
      {"an unusable entry is passed over",
       {"socks4://old:1080", "socks5://desktop:1080"},
       ProxyChoice{"socks5h://desktop:1080", "source"}},
      {"direct decides too", {"direct://", "http://later:1"}, ProxyChoice{"", "source"}},
      {"nothing usable", {"socks4://old:1080", "ftp://f:21"}, std::nullopt},
      {"an empty answer", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstUsableProxy(c.answer, "source"), c.chosen);
  }
}

}  // namespace
}  // namespace varnello::download
