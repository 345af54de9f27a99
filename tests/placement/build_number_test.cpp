/*
 * Checks two functions on build strings: an ordering that takes each run of digits as one whole
 * number, and a yes-or-no test of the shape a build must have. Both tests walk a local table and
 * print the strings of a failing row, so a new rule is one more row.
 */
#include "placement/build_number.h"

#include <compare>
#include <string_view>

#include <gtest/gtest.h>

namespace varnello {
namespace {

// Turns an ordering into a word, because std::strong_ordering has no stream output and a failed
// check would print only its raw bytes.
const char* name(std::strong_ordering order) {
  return order < 0 ? "less" : order > 0 ? "greater" : "equal";
}

// By plain text "1.10" would come before "1.9", since '1' is below '9'; as numbers 10 is above 9.
// Characters other than digits still decide by their own value: '-' (0x2D) is below '.' (0x2E), so
// "1-2" comes before "1.2".
TEST(BuildNumber, DigitRunsCompareByTheirValue) {
  const struct {
    std::string_view a;
    std::string_view b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.9", "1.10", std::strong_ordering::less},
      {"10", "9", std::strong_ordering::greater},
      {"1.9", "1.9", std::strong_ordering::equal},
      {"2.0", "10.0", std::strong_ordering::less},
      {"1.2.10", "1.2.9.9", std::strong_ordering::greater},
      // A string that continues past the other's end comes after it.
      {"1.2.0", "1.2", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::less},
      // Leading zeros do not change a number.
      {"1.01", "1.1", std::strong_ordering::equal},
      {"1.010", "1.9", std::strong_ordering::greater},
      // Far past any machine integer.
      {"1.100000000000000000000000000001", "1.100000000000000000000000000000",
       std::strong_ordering::greater},
      {"99999999999999999999", "100000000000000000000", std::strong_ordering::less},
      // Everything that is not a digit compares by its value.
      {"1.2a", "1.2b", std::strong_ordering::less},
      {"1a2", "1a10", std::strong_ordering::less},
      {"a", "1", std::strong_ordering::greater},
      {"1-2", "1.2", std::strong_ordering::less},
      {"", "1", std::strong_ordering::less},
      {"", "", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name(compareNumerically(c.a, c.b)), name(c.expected)) << c.a << " vs " << c.b;
  }
}

// The pattern is two to four non-empty runs of ASCII digits joined by single dots, with nothing
// around them. "10.0.2410" has three runs and passes; "7" has one, "1.2.3.4.5" has five, and
// "1..2" has an empty run in the middle.
TEST(BuildNumber, OnlyTwoToFourDigitRunsAreATrustedPattern) {
  const struct {
    std::string_view build;
    bool trusted;
  } cases[] = {
      {"1.2", true},
      {"1.2.3", true},
      {"1.2.3.4", true},
      {"10.0.2410", true},
      {"007.1", true},
      {"7", false},
      {"1.2.3.4.5", false},
      {"", false},
      {".", false},
      {"1.", false},
      {".1.2", false},
      {"1..2", false},
      {"1.2\n", false},
      {" 1.2", false},
      {"1.2 ", false},
      {"+1.2", false},
      {"1.2a", false},
      {"1,2", false},
      {"\xd9\xa1.\xd9\xa2", false},  // digits of another script are not decimal digits here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedBuildPattern(c.build), c.trusted) << '"' << c.build << '"';
  }
}

}  // namespace
}  // namespace varnello
