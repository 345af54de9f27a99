/*
 * Table-driven checks of how a no_proxy style list decides that a target is reached without a
 * proxy. The tests take the steps apart: splitting the list into entries, reducing a URL to host
 * and port, and matching entries against that target. The matching tests write their targets by
 * hand, in the form the URL test expects: lower-case host, no brackets or final dot, port always
 * filled in.
 */
#include "download/proxy_exceptions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::download {
namespace {

// Each entry against each target, with whose reading of no_proxy the answer follows: curl's (the
// transfer library), Go's HTTP client where it honours a port that curl never matches, GNOME's
// for its "*." form. wget reads names as curl does and knows no addresses.
TEST(ProxyExceptions, EntriesNameHostsAsCurlReadsNoProxyAndPortsAsGoReadsThem) {
  const struct {
    const char* entry;
    ProxyTarget target;
    bool named;
    // Shown only in the failure trace; `named` alone decides the expectation.
    const char* as;
  } cases[] = {
      {"*", {"anything.example", 443}, true, "curl, Go"},
      {"example.com", {"example.com", 443}, true, "curl, Go"},
      {"example.com", {"www.example.com", 443}, true, "curl, Go"},
      {"example.com", {"notexample.com", 443}, false, "curl, Go"},
      {"example.com", {"example.com.evil", 443}, false, "curl, Go"},
      {".example.com", {"www.example.com", 443}, true, "curl, Go"},
      {".example.com", {"example.com", 443}, true, "curl (Go: subdomains only)"},
      {"*.example.com", {"www.example.com", 443}, true, "GNOME (curl: never)"},
      {"*.example.com", {"example.com", 443}, true, "GNOME"},
      {"EXAMPLE.com.", {"example.com", 443}, true, "curl: case and final dot"},
      {"127.0.0.1", {"127.0.0.1", 443}, true, "curl, Go"},
      {"127.0.0.1", {"127.0.0.2", 443}, false, "curl, Go"},
      {"127.0.0.1", {"localhost", 443}, false, "curl, Go: no name is looked up"},
      {"localhost", {"127.0.0.1", 443}, false, "curl, Go"},
      {"127.0.0.0/8", {"127.1.2.3", 443}, true, "curl, Go"},
      {"127.0.0.0/8", {"128.0.0.1", 443}, false, "curl, Go"},
      {"10.0.0.0/33", {"10.0.0.1", 443}, false, "curl: a prefix too long names nothing"},
      {"127.0.0.1:18441", {"127.0.0.1", 18441}, true, "Go (curl: never)"},
      {"127.0.0.1:18441", {"127.0.0.1", 443}, false, "Go"},
      {"example.com:443", {"www.example.com", 443}, true, "Go: the default port"},
      {"example.com:8443", {"example.com", 443}, false, "Go"},
      {"example.com:port", {"example.com", 443}, false, "a port that is no number"},
      {"::1", {"::1", 443}, true, "curl, Go"},
      {"[::1]", {"::1", 443}, true, "curl, Go"},
      {"[::1]:8443", {"::1", 8443}, true, "Go (curl: never)"},
      {"[::1]:8443", {"::1", 443}, false, "Go"},
      {"[::1", {"::1", 443}, false, "unclosed"},
      {"fe80::/10", {"fe80::1", 443}, true, "curl, Go"},
      {"fe80::/10", {"fec0::1", 443}, false, "curl, Go"},
      {"::1", {"127.0.0.1", 443}, false, "another family"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " against " + c.target.host + ":" +
                 std::to_string(c.target.port) + " (" + c.as + ")");
    // The list holds this one entry, unsplit, so no other entry can account for the answer.
    EXPECT_EQ(exceptsTarget({c.entry}, c.target), c.named);
  }
}

TEST(ProxyExceptions, AListIsSplitAtCommasAndWhiteSpaceAndAnyEntryNames) {
  // The doubled comma and the outer blanks yield no empty entries, while the leading dot, the
  // brackets and the port stay for the matching to interpret.
  EXPECT_EQ(exceptionEntries(" localhost, .example.com ,,127.0.0.1\t[::1]:443 "),
            (std::vector<std::string>{"localhost", ".example.com", "127.0.0.1", "[::1]:443"}));
  // "localhost" does not name example.com, so the match has to come from the second entry.
  EXPECT_TRUE(exceptsTarget(exceptionEntries("localhost,*"), {"example.com", 443}));
  EXPECT_FALSE(exceptsTarget(exceptionEntries(""), {"example.com", 443}));
}

TEST(ProxyExceptions, TheTargetIsTheURLsHostInLowerCaseAndItsPort) {
  const struct {
    const char* url;
    std::optional<ProxyTarget> target;
  } cases[] = {
      {"https://Downloads.Example.com/Varnello.bin", ProxyTarget{"downloads.example.com", 443}},
      {"https://example.com.:8443/x", ProxyTarget{"example.com", 8443}},
      {"https://[::1]:18441/x", ProxyTarget{"::1", 18441}},
      {"https://127.0.0.1/x", ProxyTarget{"127.0.0.1", 443}},
      {"file:///x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = platform::URL::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(proxyTargetOf(*url), c.target);
  }
}

}  // namespace
}  // namespace varnello::download
