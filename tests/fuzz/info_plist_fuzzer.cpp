// The Info.plist reader on arbitrary bytes, and the build comparison on the versions it finds:
// the comparison must order them consistently, whatever they hold.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "placement/build_number.h"
#include "placement/info_plist.h"

namespace {

void checkOrdering(std::string_view a, std::string_view b) {
  const auto forward = varnello::compareNumerically(a, b);
  const auto backward = varnello::compareNumerically(b, a);
  const bool consistent =
      (forward == std::strong_ordering::less) == (backward == std::strong_ordering::greater) &&
      (forward == std::strong_ordering::equal) == (backward == std::strong_ordering::equal) &&
      varnello::compareNumerically(a, a) == std::strong_ordering::equal;
  if (!consistent) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto versions = varnello::bundleVersionsFromPropertyList(bytes);
  if (!versions) {
    return 0;
  }
  const std::string build = versions->build.value_or("");
  const std::string shortVersion = versions->shortVersion.value_or("");
  varnello::isTrustedBuildPattern(build);
  checkOrdering(build, "2410");
  checkOrdering(build, shortVersion);
  return 0;
}
