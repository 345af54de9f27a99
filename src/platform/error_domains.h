// The platform's error domains. Every error that the platform layer raises is a std::system_error
// in one of these categories; the category's name() is the domain string, so code that views an
// error as (domain, code) reads it from there. An underlying error, when there is one, travels as
// the std::nested_exception of the thrown object.
#pragma once

#include <string_view>
#include <system_error>

namespace varnello::platform {

inline constexpr std::string_view kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";

// errno values, as the system reports them.
const std::error_category& posixDomain() noexcept;
// File-manager errors; the POSIX error that caused one is nested underneath.
const std::error_category& cocoaDomain() noexcept;
// URL-loading errors of the download layer.
const std::error_category& urlDomain() noexcept;

// File-manager codes used by the platform layer.
enum class CocoaError : int {
  fileNoSuchFile = 4,
  fileReadUnknown = 256,
  fileReadNoPermission = 257,
  fileReadInvalidFileName = 258,
  fileReadNoSuchFile = 260,
  fileReadTooLarge = 263,
  fileWriteUnknown = 512,
  fileWriteNoPermission = 513,
  fileWriteInvalidFileName = 514,
  fileWriteFileExists = 516,
  fileWriteOutOfSpace = 640,
  fileWriteVolumeReadOnly = 642,
};

// URL-loading codes used by the download layer.
enum class URLError : int {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
};

std::error_code make_error_code(CocoaError e) noexcept;
std::error_code make_error_code(URLError e) noexcept;

inline std::error_code posixError(int err) noexcept {
  return {err, posixDomain()};
}

// True when `category` is the given domain. std::generic_category and std::system_category carry
// errno values on this platform and count as the POSIX domain.
bool isDomain(const std::error_category& category, std::string_view domain) noexcept;

}  // namespace varnello::platform

template <>
struct std::is_error_code_enum<varnello::platform::CocoaError> : std::true_type {};
template <>
struct std::is_error_code_enum<varnello::platform::URLError> : std::true_type {};
