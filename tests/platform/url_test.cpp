#include "platform/url.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace varnello::platform {
namespace {

TEST(URL, ComponentsKeepTheTextAsWritten) {
  const auto url = URL::parse("HTTPS://user:secret@Example.com:8443/a/b%20c?x=1&y=/z#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "HTTPS");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->path(), "/a/b%20c");
  EXPECT_EQ(url->query(), "x=1&y=/z");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->string(), "HTTPS://user:secret@Example.com:8443/a/b%20c?x=1&y=/z#frag");
}

TEST(URL, ThePathIsTheOneATransferOfTheTextRequests) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com", "/"},
      {"https://example.com/a/../b/./c", "/b/c"},
      {"https://example.com/a%2F..%2Fb", "/a%2F..%2Fb"},
  };
  for (const auto& [text, path] : cases) {
    const auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->path(), path) << text;
    EXPECT_EQ(url->string(), text);
  }
}

TEST(URL, AbsentComponentsAreAbsent) {
  struct Case {
    const char* text;
    bool scheme, user, password, host, fragment;
  };
  const Case cases[] = {
      {"https://example.com", true, false, false, true, false},
      {"https://user@example.com/", true, true, false, true, false},
      {"https://:pw@example.com/", true, true, true, true, false},
      {"https://example.com/x#", true, false, false, true, true},
      {"https:///path", true, false, false, false, false},
      {"https:example.com", true, false, false, false, false},
      {"example.com/pkg", false, false, false, false, false},
      {"//example.com/pkg", false, false, false, true, false},
      {"https://[::1]:8443/p", true, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme().has_value(), c.scheme);
    EXPECT_EQ(url->user().has_value(), c.user);
    EXPECT_EQ(url->password().has_value(), c.password);
    EXPECT_EQ(url->host().has_value(), c.host);
    EXPECT_EQ(url->fragment().has_value(), c.fragment);
  }
}

TEST(URL, StringsThatAreNotURLsAreRefused) {
  const char* cases[] = {
      "",
      "https://exa mple.com/",
      "https://example.com/a b",
      "https://example.com/\"x\"",
      "https://example.com/%2",
      "https://example.com/%zz",
      "https://example.com:80a/",
      "https://a@b@example.com/",
      "https://[::1/",
      "1https://example.com/",
      "https://example.com/\xC3\xA9",
      "https://example.com/{x}",
      "ht tp://example.com",
      "https://exa\\mple.com/",
      "https://example.com/p#c#d",  // a fragment holds no second '#'
  };
  for (const auto* text : cases) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URL, HostsAreNamesOfUnreservedCharactersOrIPv6Addresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://my-host_1.example~x./", true},
      {"https://[::ffff:192.0.2.1]/", true},
      {"https://[2001:db8::a:B]/", true},
      {"https://ex%41mple.com/", false},
      {"https://exa!mple.com/", false},
      {"https://exa$mple.com/", false},
      {"https://exa'mple.com/", false},
      {"https://exa(mple).com/", false},
      {"https://exa*mple.com/", false},
      {"https://exa+mple.com/", false},
      {"https://exa,mple.com/", false},
      {"https://exa;mple.com/", false},
      {"https://exa=mple.com/", false},
      {"https://exa&mple.com/", false},
      {"https://example.com]/", false},
      {"https://[]/", false},
      {"https://[1.2.3.4]/", false},
      {"https://[::1::2]/", false},
      {"https://[1:2:3:4:5:6:7:8:9]/", false},
      {"https://[::1%25eth0]/", false},
      {"https://[v1.fe]/", false},
      {"https://[::1]x/", false},
      {"https://[::1]]/", false},
      {"https://:443/", false},
      {"https://user@/", false},
  };
  for (const auto& [text, accepted] : cases) {
    const auto url = URL::parse(text);
    EXPECT_EQ(url.has_value(), accepted) << text;
  }
}

TEST(URL, ThePortIsItsNumberUpTo65535) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://example.com:65535/", "65535"},
      {"https://example.com:0443/", "443"},
      {"https://example.com:00000000000000000000443/", "443"},
      {"https://example.com:0/", "0"},
      {"https://example.com:000/", "0"},
      {"https://[::1]:8443", "8443"},
      {"https://example.com:/", std::nullopt},
      {"https://[::1]:/", std::nullopt},
      {"https://example.com:?q", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    const auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->port(), port) << text;
  }
  const char* refused[] = {
      "https://example.com:65536/",  "https://example.com:99999/",
      "https://example.com:100000/", "https://example.com:18446744073709551617/",
      "https://example.com:+1/",     "https://example.com:-1/",
      "https://example.com:8443:1/", "https://[::1]:8443:1/",
  };
  for (const auto* text : refused) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URL, DotSegmentsAreRemovedUpToTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/..", "/"},
      {"https://h/.", "/"},
      {"https://h/./", "/"},
      {"https://h/../..", "/"},
      {"https://h/a/..", "/"},
      {"https://h/a/../", "/"},
      {"https://h/a/.", "/a/"},
      {"https://h/a/b/..", "/a/"},
      {"https://h/a/./b/../../../c", "/c"},
      {"https://h//a//../b", "//a/b"},
      {"https://h/..a/.b/.../a..", "/..a/.b/.../a.."},
      {"https://h/a/%2E%2E/b/.%2e", "/a/%2E%2E/b/.%2e"},
      {"https://h/x?a/../b", "/x"},
      {"https://h?q", "/"},
      {"https://h#f", "/"},
  };
  for (const auto& [text, path] : cases) {
    const auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->path(), path) << text;
  }
}

TEST(URL, TheQueryAndTheFragmentEndAtTheirDelimiters) {
  struct Case {
    const char* text;
    std::optional<std::string> host, query, fragment;
  };
  const Case cases[] = {
      {"https://h/p?", "h", "", std::nullopt},
      {"https://h?a/../b@c", "h", "a/../b@c", std::nullopt},
      {"https://h/p?a?b#c?d/e", "h", "a?b", "c?d/e"},
      {"https://h#a?b@c", "h", std::nullopt, "a?b@c"},
      {"pkg/a?x#y", std::nullopt, "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(URL, TheUserinfoIsSplitAtItsFirstColonAndHoldsNoAt) {
  struct Case {
    const char* text;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"https://u:p:q@h/", "u", "p:q"},         {"https://:@h/", "", ""},
      {"https://@h/", "", std::nullopt},        {"https://u%40x:p%3A@h/", "u%40x", "p%3A"},
      {"https://h:80@example.com/", "h", "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
  }
  const char* refused[] = {
      "https://@@h/",
      "https://u@h:8443@x/",
      "https://a:b@c:d@h/",
  };
  for (const auto* text : refused) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

}  // namespace
}  // namespace varnello::platform
