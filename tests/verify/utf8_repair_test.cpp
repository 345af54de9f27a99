#include "verify/utf8_repair.h"

#include <gtest/gtest.h>

namespace varnello {
namespace {

TEST(RepairedUTF8, ReplacesEachMaximalIllFormedPartOnceAndKeepsEverythingElse) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC3", r},  // cut off at the end
      {"\xC3"
       "A",
       r + "A"},  // the next byte is not swallowed
      {"\xE2\x82"
       "A",
       r + "A"},                            // one replacement for a truncated sequence
      {"\xF0\x9F\x98", r},                  // likewise for four bytes
      {"\x80\xBF", r + r},                  // stray continuation bytes
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xE0\x80\xAF", r + r + r},          // an overlong form of three bytes
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xFE\xFF", r + r},                  // bytes that never occur
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairedUTF8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace varnello
