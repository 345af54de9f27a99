// Errors of the signing library: a std::system_error in signingDomain() with one of these codes
// and a what() that says what failed and, when OpenSSL gave one, its root cause in words ("cannot
// read key.pem: No such file or directory"). A failed system call is nested underneath as a
// POSIX-domain error.
#pragma once

#include <string>
#include <system_error>

namespace varnello::signing {

enum class SigningError : int {
  // A file could not be read (missing, unreadable).
  fileUnreadable = 1,
  // A file could not be written or a folder could not be created.
  fileUnwritable,
  // A PEM file holds no certificate, or one that does not parse.
  malformedCertificate,
  // A PEM file holds no private key, or one that does not parse.
  malformedKey,
  // The private key does not belong to the leaf certificate.
  keyMismatch,
  // OpenSSL failed to build a key, a certificate or a signature.
  cryptoFailure,
  // A test identity would replace files of an existing one.
  identityExists,
};

const std::error_category& signingDomain() noexcept;
std::error_code make_error_code(SigningError e) noexcept;

// Throws SigningError `code` with `what` and the root cause of OpenSSL's queued errors (the queue
// is cleared).
[[noreturn]] void throwSigningError(SigningError code, const std::string& what);

}  // namespace varnello::signing

template <>
struct std::is_error_code_enum<varnello::signing::SigningError> : std::true_type {};
