// Turning a tool's raw output into text.
#pragma once

#include <string>
#include <string_view>

namespace varnello {

// `bytes` as UTF-8 text in which every ill-formed sequence is replaced by U+FFFD, one replacement
// for each maximal part of a sequence that could have begun a well-formed one (the Unicode
// standard's recommended practice). Well-formed text, and every ASCII byte, passes unchanged.
std::string repairedUTF8(std::string_view bytes);

}  // namespace varnello
