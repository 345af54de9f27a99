// The code-requirement parser on arbitrary text, and the evaluation of what it accepts. Text that
// does not parse is refused with requirementMalformed and nothing else; a requirement that parses
// evaluates against a signed bundle's facts and against a bundle without a signer, and
// "not (R)" always holds exactly where R does not.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "codesign/codesign_error.h"
#include "codesign/requirement.h"

namespace {

using varnello::codesign::CodeSigningError;
using varnello::codesign::Requirement;
using varnello::codesign::RequirementContext;
using varnello::signing::CertificateSummary;

// Longer than this, wrapping the text in "not (…)" would make it too long to parse.
constexpr std::size_t kMaxWrappedLength = 65536 - 8;

// A signer chain as a verifier reports it: a marked team leaf, an intermediate and a root.
const std::array<CertificateSummary, 3>& chain() {
  static const std::array<CertificateSummary, 3> certificates = {
      CertificateSummary{.commonName = "Developer ID Application: Varnello Test (ABCDE12345)",
                         .organisationalUnit = "ABCDE12345",
                         .extensionOids = {"2.5.29.19", "1.2.840.113635.100.6.1.13"}},
      CertificateSummary{.commonName = "Varnello Test CA", .extensionOids = {"2.5.29.19"}},
      CertificateSummary{.commonName = "Varnello Test Root"},
  };
  return certificates;
}

std::array<RequirementContext, 2> contexts() {
  return {RequirementContext{.identifier = "com.varnello.basic",
                             .anchored = true,
                             .chain = chain(),
                             .cdhash = "0123456789abcdef0123456789abcdef01234567"},
          RequirementContext{}};
}

// The requirement `text` states, or nothing when it is refused, as it must be, with
// requirementMalformed.
std::optional<Requirement> parsed(std::string_view text) {
  try {
    return Requirement::parse(text);
  } catch (const std::system_error& error) {
    if (error.code() != make_error_code(CodeSigningError::requirementMalformed)) {
      __builtin_trap();
    }
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto requirement = parsed(text);
  if (!requirement || text.size() > kMaxWrappedLength) {
    return 0;
  }
  // Two more levels of nesting; only a requirement nested to the limit may be refused then.
  std::optional<Requirement> negation;
  try {
    negation = Requirement::parse("not (" + std::string(text) + ")");
  } catch (const std::system_error& error) {
    if (error.code() != make_error_code(CodeSigningError::requirementMalformed) ||
        std::string_view(error.what()).find("nested too deeply") == std::string_view::npos) {
      __builtin_trap();
    }
  }
  for (const auto& context : contexts()) {
    const bool holds = requirement->isSatisfiedBy(context);
    if (negation && negation->isSatisfiedBy(context) == holds) {
      __builtin_trap();
    }
  }
  return 0;
}
