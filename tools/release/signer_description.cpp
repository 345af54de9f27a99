/*
 * Puts every certificate string through cli::printableText and leaves out the organisation clause
 * when it is empty, so a bare name F gives "F" (team (none)).
 */
#include "release/signer_description.h"

#include "cli/diagnosis.h"

namespace varnello::release {

std::string describedSigner(const signing::CertificateSummary& signer) {
  std::string text =
      "\"" + cli::printableText(signer.commonName) + "\" (team " +
      (signer.organisationalUnit.empty() ? "(none)"
                                         : cli::printableText(signer.organisationalUnit));
  if (!signer.organisation.empty()) {
    text += ", organisation " + cli::printableText(signer.organisation);
  }
  return text + ")";
}

}  // namespace varnello::release
