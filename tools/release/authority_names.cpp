#include "release/authority_names.h"

#include <openssl/x509.h>

#include "signing/trust_anchors.h"

namespace varnello::release {

std::string authorityNames(std::string_view pem) {
  std::string names;
  for (const auto& certificate : signing::TrustAnchors::fromText(pem).certificates()) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(certificate.get()), name, sizeof name);
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

}  // namespace varnello::release
