// The closed set of reasons a run can fail, each with the one sentence the user reads.
//
// A failure travels as std::system_error whose code is in bootstrapFailureCategory(); the
// category's message() is the user-facing text. classify() turns any error into one of the kinds,
// so only these twelve messages ever reach the window.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace varnello {

enum class BootstrapFailure : int {
  configuration = 0,      // the installer's manifest or resources are missing or refused
  unsupportedSystem = 1,  // the system is older than the target app supports
  download = 2,           // the package could not be downloaded
  size = 3,               // the package, its prefix or its tail has the wrong size
  checksum = 4,           // the package's digest differs from the manifest's
  signature = 5,          // the package or the app inside it is not signed as required
  cancelled = 6,          // the download was cancelled
  insufficientSpace = 7,  // a write ran out of disk space
  installation = 8,       // the app could not be put into place
  appConflict = 9,        // a foreign item occupies the app's place
  appRunning = 10,        // the target app is running, or another copy of it answered
  launch = 11,            // the installed app could not be opened
};

const std::error_category& bootstrapFailureCategory() noexcept;

std::error_code make_error_code(BootstrapFailure failure) noexcept;

// The sentence shown to the user for `failure`.
std::string errorDescription(BootstrapFailure failure);

// Throws `failure` as a std::system_error.
[[noreturn]] void fail(BootstrapFailure failure);

// The failure kind for an error: a BootstrapFailure found in the error or, through nested
// exceptions, any error under it is returned as it is; an out-of-space write (code 640 of the file
// manager's domain, or ENOSPC or EDQUOT of the POSIX domain) anywhere down that chain gives
// insufficientSpace; anything else gives `fallback`. Never throws; any thread.
BootstrapFailure classify(const std::exception_ptr& error, BootstrapFailure fallback) noexcept;

}  // namespace varnello

template <>
struct std::is_error_code_enum<varnello::BootstrapFailure> : std::true_type {};
