// Errors of the code-signing utility: a std::system_error in codeSigningDomain() with one of
// these codes whose what() is the diagnosis alone, naming the item concerned (quoted). A failed
// system call is nested underneath as a POSIX-domain error.
#pragma once

#include <string>
#include <system_error>

namespace varnello::codesign {

enum class CodeSigningError : int {
  // The path is not a folder (missing, a file, or a symbolic link).
  notABundle = 1,
  // Contents/_CodeSignature is missing or lacks one of its two files.
  notSigned,
  // The signature folder holds something else, the code directory is malformed, or the CMS
  // signature does not verify over it.
  signatureBroken,
  // A file's bytes, or a link's target, differ from the code directory.
  itemModified,
  // An item is in the bundle but not in the code directory.
  itemAdded,
  // An item of the code directory is missing from the bundle.
  itemRemoved,
  // A symbolic link leads out of the bundle (absolute, or climbing above the bundle folder).
  linkLeavesBundle,
  // An item that is neither a folder, a regular file nor a symbolic link, or a bundle too deep or
  // too large to be judged.
  unsupportedItem,
  // An item could not be read or written.
  ioFailure,
  // The bundle has no identifier to sign it as.
  noIdentifier,
  // A requirement that does not parse.
  requirementMalformed,
  // An item of the bundle (the bundle folder and its signature included) is writable by its
  // group or by others, so another account could change it.
  writableByOthers,
  // An item of the bundle (the bundle folder and its signature included) is owned by an account
  // other than the one that signs or verifies it, or root, so that account could change it.
  ownedByAnotherAccount,
};

const std::error_category& codeSigningDomain() noexcept;
std::error_code make_error_code(CodeSigningError e) noexcept;

[[noreturn]] void throwCodeSigningError(CodeSigningError code, const std::string& diagnosis);

// Throws ioFailure with `diagnosis` and the POSIX error `err` nested underneath.
[[noreturn]] void throwIoFailure(int err, const std::string& diagnosis);

}  // namespace varnello::codesign

template <>
struct std::is_error_code_enum<varnello::codesign::CodeSigningError> : std::true_type {};
