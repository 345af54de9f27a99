#include "placement/build_number.h"

#include <cstddef>

namespace varnello {
namespace {

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The digit run that starts at `at`, with its leading zeros left out; `at` moves past the run.
std::string_view digitRun(std::string_view text, std::size_t& at) noexcept {
  while (at < text.size() && text[at] == '0') {
    ++at;
  }
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at])) {
    ++at;
  }
  return text.substr(start, at - start);
}

}  // namespace

bool isTrustedBuildPattern(std::string_view build) noexcept {
  int runs = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    while (at < build.size() && isDigit(build[at])) {
      ++at;
    }
    if (at == start) {
      return false;
    }
    ++runs;
    if (at == build.size()) {
      return runs >= 2 && runs <= 4;
    }
    if (build[at] != '.') {
      return false;
    }
    ++at;
  }
}

std::strong_ordering compareNumerically(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Without leading zeros, a longer run is a larger number; runs of equal length compare
      // digit by digit, so no run is ever converted and none can overflow.
      const auto left = digitRun(a, i);
      const auto right = digitRun(b, j);
      if (left.size() != right.size()) {
        return left.size() <=> right.size();
      }
      if (const auto order = left.compare(right); order != 0) {
        return order <=> 0;
      }
      continue;
    }
    const auto left = static_cast<unsigned char>(a[i]);
    const auto right = static_cast<unsigned char>(b[j]);
    if (left != right) {
      return left <=> right;
    }
    ++i;
    ++j;
  }
  return (a.size() - i) <=> (b.size() - j);
}

}  // namespace varnello
