#include "platform/url.h"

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
  };
  for (const auto* text : cases) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

}  // namespace
}  // namespace varnello::platform
