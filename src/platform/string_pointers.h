// The argument and environment arrays that the exec family of calls takes.
#pragma once

#include <string>
#include <vector>

namespace varnello::platform {

// Pointers to each string's characters, then a null pointer. Valid while `strings` is neither
// changed nor destroyed.
inline std::vector<char*> nullTerminatedPointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

}  // namespace varnello::platform
