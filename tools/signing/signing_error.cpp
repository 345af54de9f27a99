#include "signing/signing_error.h"

#include <openssl/err.h>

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
    }
    return "signing error " + std::to_string(code);
  }
};

std::string drainOpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += text.empty() ? "" : "; ";
    text += buffer;
  }
  return text;
}

}  // namespace

const std::error_category& signingDomain() noexcept {
  static const SigningCategory category;
  return category;
}

std::error_code make_error_code(SigningError e) noexcept {
  return {static_cast<int>(e), signingDomain()};
}

void throwSigningError(SigningError code, const std::string& what) {
  const auto details = drainOpenSslErrors();
  throw std::system_error(code, details.empty() ? what : what + " (" + details + ")");
}

}  // namespace varnello::signing
