// Build numbers of installed copies: which ones may be trusted, and how two of them are ordered.
#pragma once

#include <compare>
#include <string_view>

namespace varnello {

// Whether `build` is two to four runs of ASCII digits separated by single dots, and nothing
// else: no sign, no blank, no trailing line break.
bool isTrustedBuildPattern(std::string_view build) noexcept;

// Orders two strings the way the platform's numeric string comparison does: runs of ASCII digits
// compare by their numeric value (of any length; leading zeros do not count), every other byte by
// its value, and a string that is a prefix of the other comes first. No locale is involved.
std::strong_ordering compareNumerically(std::string_view a, std::string_view b) noexcept;

}  // namespace varnello
