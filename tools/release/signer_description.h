// How the release tool names a signer in a refusal: its certificate's common name, team and
// organisation, as the maker finds them in their own certificates.
#pragma once

#include <string>

#include "signing/cms_signature.h"

namespace varnello::release {

// "\"Developer ID Installer: F (FOREIGN123)\" (team FOREIGN123, organisation F)", every part
// made printable; "(none)" for a certificate without a team.
std::string describedSigner(const signing::CertificateSummary& signer);

}  // namespace varnello::release
