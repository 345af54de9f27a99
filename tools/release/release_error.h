// Errors of the release tool: a std::system_error in releaseDomain() whose what() is the sentence
// the maker reads.
#pragma once

#include <string>
#include <system_error>

namespace varnello::release {

enum class ReleaseError : int {
  // The command line is not one the tool knows.
  usage = 1,
  // An input (a file, a URL, a number) is refused before anything is made.
  refusedInput,
  // A published release does not pass one of the installer's checks.
  checkFailed,
};

const std::error_category& releaseDomain() noexcept;
std::error_code make_error_code(ReleaseError e) noexcept;

[[noreturn]] void throwReleaseError(ReleaseError code, const std::string& what);

}  // namespace varnello::release

template <>
struct std::is_error_code_enum<varnello::release::ReleaseError> : std::true_type {};
