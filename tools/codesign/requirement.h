// Code requirements: the small language in which a caller states what a signed bundle must be.
//
//   requirement := or-expr
//   or-expr     := and-expr { "or" and-expr }
//   and-expr    := unary { "and" unary }
//   unary       := "not" unary | "(" requirement ")" | clause
//   clause      := "identifier" ["="] string
//                | "anchor" "apple" "generic"
//                | ("certificate" | "cert") position "[" field "]" ("exists" | "=" string)
//                | "cdhash" H"<40 hex digits>"
//   position    := "leaf" | "root" | a decimal index into the chain, 0 for the leaf
//   field       := "subject.CN" | "subject.OU" | "field." dotted-OID   (the last: "exists" only)
//   string      := "…" with \" and \\ as escapes | a bare run of letters, digits, '.', '-', '_'
//
// Keywords are case-sensitive; "and" binds tighter than "or". Comparisons are exact, bytewise;
// a cdhash compares case-insensitively. Nothing here depends on the process's locale.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "signing/cms_signature.h"

namespace varnello::codesign {

// What a requirement is judged against: facts of a bundle whose signature is intact.
struct RequirementContext {
  std::string_view identifier;
  // Whether the signer's chain reaches a trusted anchor.
  bool anchored = false;
  // The signer's chain, leaf first.
  std::span<const signing::CertificateSummary> chain;
  // The bundle's cdhash, 40 lower-case hex digits.
  std::string_view cdhash;
};

class Requirement {
 public:
  // Parses `text` (at most 65,536 bytes, nesting at most 256 deep). Throws
  // CodeSigningError::requirementMalformed with what() saying what was expected and at which
  // byte offset.
  static Requirement parse(std::string_view text);

  Requirement(Requirement&&) noexcept;
  Requirement& operator=(Requirement&&) noexcept;
  ~Requirement();

  bool isSatisfiedBy(const RequirementContext& context) const;

  struct Node;

 private:
  explicit Requirement(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

}  // namespace varnello::codesign
