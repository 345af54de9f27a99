/*
 * Supplies the error category behind CodeSigningError and the two functions that throw it. Both
 * throw a cli::ToolError carrying the code and a diagnosis; throwIoFailure also nests the system
 * error that caused it.
 */
#include "codesign/codesign_error.h"

#include <cstring>

#include "cli/diagnosis.h"

namespace varnello::codesign {
namespace {

class CodeSigningCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "VarnelloCodeSigning"; }
  std::string message(int code) const override {
    // There is no default label: a number without a case leaves the switch and gets the numbered
    // text below it.
    switch (static_cast<CodeSigningError>(code)) {
      case CodeSigningError::notABundle:
        return "not a bundle folder";
      case CodeSigningError::notSigned:
        return "code object is not signed at all";
      case CodeSigningError::signatureBroken:
        return "signature is broken";
      case CodeSigningError::itemModified:
        return "a sealed resource is modified";
      case CodeSigningError::itemAdded:
        return "a file was added";
      case CodeSigningError::itemRemoved:
        return "a sealed resource is missing";
      case CodeSigningError::linkLeavesBundle:
        return "a symbolic link leads out of the bundle";
      case CodeSigningError::unsupportedItem:
        return "an item cannot be sealed";
      case CodeSigningError::ioFailure:
        return "an item cannot be read or written";
      case CodeSigningError::noIdentifier:
        return "no identifier to sign as";
      case CodeSigningError::requirementMalformed:
        return "requirement does not parse";
      case CodeSigningError::writableByOthers:
        return "an item is writable by others";
      case CodeSigningError::ownedByAnotherAccount:
        return "an item is owned by another account";
    }
    return "code-signing error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& codeSigningDomain() noexcept {
  // Error categories compare by address, so every code has to refer to this one instance.
  static const CodeSigningCategory category;
  return category;
}

std::error_code make_error_code(CodeSigningError e) noexcept {
  return {static_cast<int>(e), codeSigningDomain()};
}

void throwCodeSigningError(CodeSigningError code, const std::string& diagnosis) {
  throw cli::ToolError(code, diagnosis);
}

void throwIoFailure(int err, const std::string& diagnosis) {
  try {
    // Thrown only to be caught at once: std::throw_with_nested nests the exception being handled,
    // and outside a handler there would be none to attach.
    throw std::system_error(err, std::generic_category());
  } catch (...) {
    // The system's text is also appended to the diagnosis, so EACCES ends it with ": Permission
    // denied" for callers that do not unwrap the nested error.
    std::throw_with_nested(
        cli::ToolError(CodeSigningError::ioFailure, diagnosis + ": " + std::strerror(err)));
  }
}

}  // namespace varnello::codesign
