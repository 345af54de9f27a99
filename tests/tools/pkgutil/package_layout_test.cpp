/*
 * Checks how a package's trailer and the file's size together fix where the archive and the
 * signature lie. makeTrailer builds a trailer for a given archive size, and layoutOf passes it to
 * parseTrailer and turns a refusal into an empty optional. No file is read: the package size is
 * just a number.
 */
#include "pkgutil/package_layout.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include <gtest/gtest.h>

#include "pkgutil/package_error.h"

namespace varnello::pkgutil {
namespace {

std::optional<PackageLayout> layoutOf(const std::array<std::byte, kTrailerBytes>& trailer,
                                      std::int64_t packageBytes) {
  try {
    return parseTrailer(trailer, packageBytes);
  } catch (const std::system_error& error) {
    // A refusal must carry this one error; an exception of another type escapes and fails the
    // test.
    EXPECT_EQ(error.code(), PackageError::notAPackage);
    return std::nullopt;
  }
}

TEST(PackageLayout, TrailerLocatesTheSignatureBetweenArchiveAndTrailer) {
  const auto layout = layoutOf(makeTrailer(1000), 1000 + 300 + kTrailerBytes);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->archiveBytes, 1000);
  EXPECT_EQ(layout->signatureOffset(), 1000);
  EXPECT_EQ(layout->signatureBytes, 300);
}

TEST(PackageLayout, TrailersThatDoNotFitTheFileAreNoPackage) {
  auto wrongMagic = makeTrailer(10);
  wrongMagic[0] = std::byte{'X'};
  const struct {
    const char* name;
    std::array<std::byte, kTrailerBytes> trailer;
    std::int64_t packageBytes;
  } cases[] = {
      {"wrong magic", wrongMagic, 10 + kTrailerBytes},
      {"archive longer than the file", makeTrailer(11), 10 + kTrailerBytes},
      {"archive size that wraps", makeTrailer(-1), 10 + kTrailerBytes},
      {"signature larger than the bound", makeTrailer(0),
       kMaximumSignatureBytes + 1 + kTrailerBytes},
      {"file shorter than a trailer", makeTrailer(0), kTrailerBytes - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(layoutOf(c.trailer, c.packageBytes));
  }
  // Both limits are inclusive: a signature of exactly the bound fits, and ten archive bytes
  // followed directly by the trailer leave a signature of 0 bytes.
  EXPECT_TRUE(layoutOf(makeTrailer(0), kMaximumSignatureBytes + kTrailerBytes));
  EXPECT_TRUE(layoutOf(makeTrailer(10), 10 + kTrailerBytes));
}

}  // namespace
}  // namespace varnello::pkgutil
