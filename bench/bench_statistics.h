// Small helpers that every benchmark's main uses to report its figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace varnello::bench {

// A duration in seconds.
inline double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The median of `values`, which must not be empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace varnello::bench
