/*
 * Turns a failure into one exception that carries a SigningError code, the caller's sentence and
 * OpenSSL's own reason. throwSigningError empties the error queue through openSslReason and joins
 * the two texts, while signingDomain gives the codes their category and wording. OpenSSL keeps its
 * queue per thread, so the throw has to happen on the thread where the call failed.
 */
#include "signing/signing_error.h"

#include <cstring>

#include <openssl/err.h>

#include "cli/diagnosis.h"

namespace varnello::signing {
namespace {

class SigningCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "VarnelloSigning"; }
  std::string message(int code) const override {
    switch (static_cast<SigningError>(code)) {
      case SigningError::fileUnreadable:
        return "file cannot be read";
      case SigningError::fileUnwritable:
        return "file cannot be written";
      case SigningError::malformedCertificate:
        return "no well-formed certificate";
      case SigningError::malformedKey:
        return "no well-formed private key";
      case SigningError::keyMismatch:
        return "private key does not belong to the certificate";
      case SigningError::cryptoFailure:
        return "cryptographic operation failed";
      case SigningError::identityExists:
        return "an identity exists already";
    }
    // Reached for a number outside the enum, since an error_code can carry any int: 42 gives
    // "signing error 42".
    return "signing error " + std::to_string(code);
  }
};

// The root cause among OpenSSL's queued errors, in words (the queue is cleared): the first error
// queued, a system call's own reason when a system call failed.
std::string openSslReason() {
  const unsigned long first = ERR_peek_error();
  ERR_clear_error();
  if (first == 0) {
    return {};
  }
  // A system error carries errno as its reason, so 2 (ENOENT) becomes "No such file or directory".
  if (ERR_SYSTEM_ERROR(first)) {
    return std::strerror(static_cast<int>(ERR_GET_REASON(first)));
  }
  const char* reason = ERR_reason_error_string(first);
  return reason != nullptr ? reason : std::string();
}

}  // namespace

const std::error_category& signingDomain() noexcept {
  // Categories compare by address, so the codes must share this one instance.
  static const SigningCategory category;
  return category;
}

std::error_code make_error_code(SigningError e) noexcept {
  return {static_cast<int>(e), signingDomain()};
}

void throwSigningError(SigningError code, const std::string& what) {
  const auto reason = openSslReason();
  throw cli::ToolError(code, reason.empty() ? what : what + ": " + reason);
}

}  // namespace varnello::signing
