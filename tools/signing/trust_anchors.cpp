/*
 * Turns a stored path or PEM text into certificates afresh on each call, so an edited file takes
 * effect on the next one; a path wins over text.
 */
#include "signing/trust_anchors.h"

#include "signing/signing_identity.h"

namespace varnello::signing {

TrustAnchors TrustAnchors::fromText(std::string_view pem) {
  TrustAnchors anchors;
  anchors.text_ = std::string(pem);
  return anchors;
}

std::vector<X509Handle> TrustAnchors::certificates() const {
  if (!file_.empty()) {
    return readCertificates(file_);
  }
  if (text_.empty()) {
    return {};
  }
  return readCertificatesFromText(text_, "the built-in trust anchors");
}

}  // namespace varnello::signing
