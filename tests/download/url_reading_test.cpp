/*
 * Puts parsed URLs to transferLibraryAgrees and checks its answer from both sides. Both tests run
 * a table of texts through platform::URL::parse first, and a text in either table must parse, so a
 * refusal in the second test comes from the comparison and not from the parser.
 */
#include "download/url_reading.h"

#include <gtest/gtest.h>

namespace varnello::download {
namespace {

TEST(URLReading, TheTransferLibraryReadsPayloadURLsAsTheyAreParsed) {
  const char* cases[] = {
      "https://example.com",          "https://example.com/pkg/Varnello-1.2.pkg",
      "HTTPS://Example.COM/Pkg",      "https://my-host_1.example~x./",
      "https://example.com:8443/a/b", "https://example.com:0443/",
      "https://example.com:/x",       "https://127.0.0.1:8443/p",
      "https://[::1]:8443/p",         "https://[2001:db8::a:b]/",
      "https://[::ffff:192.0.2.1]/",  "https://example.com/a/../b/./c",
      "https://example.com/a/b/..",   "https://example.com/..",
      "https://example.com//a//../b", "https://example.com/a%2F..%2Fb%20c",
      "https://example.com/%2e%2e/x", "https://example.com/p?x=1&y=/z/../w",
      "https://example.com?q",        "https://example.com/p?",
      "https://u:p:q@example.com/",   "https://:@example.com/",
      "https://example.com/x#",       "https://example.com/x#frag",
  };
  for (const auto* text : cases) {
    const auto url = platform::URL::parse(text);
    // Stops the test, since the next line dereferences the result; a wrong answer there only marks
    // its own text and lets the loop go on.
    ASSERT_TRUE(url) << text;
    EXPECT_TRUE(transferLibraryAgrees(*url)) << text;
  }
}

TEST(URLReading, ATextTheLibraryReadsOtherwiseDisagrees) {
  // Hexadecimal 0x7f is 127, so the second text is one more spelling of 127.0.0.1.
  const char* cases[] = {
      "https://127.1/pkg",  // the library connects to 127.0.0.1
      "https://0x7f.0.0.1/pkg",
      "https://010.0.0.1/pkg",  // octal: 8.0.0.1
      "https://[0:0::1]/pkg",   // [::1]
      "//example.com/pkg",      // no scheme
      "https:///pkg",           // no host
  };
  for (const auto* text : cases) {
    const auto url = platform::URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_FALSE(transferLibraryAgrees(*url)) << text;
  }
}

}  // namespace
}  // namespace varnello::download
