// The names a maker recognises certificate authorities by, for the tool's notes about them.
#pragma once

#include <string>
#include <string_view>

namespace varnello::release {

// The subject of each certificate in the PEM text `pem`, one-line form ("/CN=…"), separated by
// ", "; empty for empty text. Throws SigningError::malformedCertificate. Any thread.
std::string authorityNames(std::string_view pem);

}  // namespace varnello::release
