#include "download/environment_proxy.h"

#include <string>

#include <gtest/gtest.h>

#include "download/proxy_test_support.h"

namespace varnello::download {
namespace {

TEST(EnvironmentProxy, TheVariablesThatCurlReadsForHttpsDecideInItsOrderAndNoProxyExempts) {
  const ProxyTarget target{"downloads.example.com", 443};
  const struct {
    const char* name;
    TestEnvironment environment;
    ProxyChoice chosen;
  } cases[] = {
      {"https_proxy, without its credentials",
       {{"https_proxy", "http://u:p@env:1"}},
       {"http://env:1", "https_proxy"}},
      {"https_proxy before HTTPS_PROXY before all_proxy",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}, {"all_proxy", "http://c:1"}},
       {"http://a:1", "https_proxy"}},
      {"all_proxy", {{"all_proxy", "socks5://env:1080"}}, {"socks5h://env:1080", "all_proxy"}},
      {"an empty variable counts as unset",
       {{"https_proxy", ""}, {"ALL_PROXY", "http://d:1"}},
       {"http://d:1", "ALL_PROXY"}},
      {"an unusable variable means direct, as with the transfer library",
       {{"https_proxy", "socks4://e:1"}, {"all_proxy", "http://f:1"}},
       {}},
      // curl takes http_proxy for plain HTTP alone, and so does the download.
      {"http_proxy alone serves no HTTPS URL", {{"http_proxy", "http://g:1"}}, {}},
      {"no_proxy names the host",
       {{"https_proxy", "http://h:1"}, {"no_proxy", "localhost,.example.com"}},
       {"", "no_proxy"}},
      {"NO_PROXY when no_proxy is not set",
       {{"https_proxy", "http://h:1"}, {"NO_PROXY", "downloads.example.com:443"}},
       {"", "NO_PROXY"}},
      {"no_proxy before NO_PROXY, even when it names nothing",
       {{"https_proxy", "http://h:1"}, {"no_proxy", "other.example"}, {"NO_PROXY", "*"}},
       {"http://h:1", "https_proxy"}},
      {"no_proxy with another port",
       {{"all_proxy", "http://i:1"}, {"no_proxy", "downloads.example.com:8443"}},
       {"http://i:1", "all_proxy"}},
      {"no_proxy without a proxy", {{"no_proxy", "*"}}, {}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxyFromEnvironment(target, reading(c.environment)), c.chosen);
  }
}

}  // namespace
}  // namespace varnello::download
