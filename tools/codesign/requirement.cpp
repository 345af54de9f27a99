/*
 * Parses the text of a signing requirement into a tree and evaluates that tree against the facts
 * known about a signature. Requirement::parse hands the text to a recursive-descent parser that
 * looks one token ahead, and the parser either returns a complete tree or throws
 * requirementMalformed. "not" binds tighter than "and", and "and" tighter than "or". Evaluation
 * walks the nodes recursively and changes nothing, so one parsed requirement can be asked about
 * several contexts.
 */
#include "codesign/requirement.h"

#include <optional>
#include <vector>

#include "codesign/codesign_error.h"
#include "manifest/hex_text.h"

namespace varnello::codesign {

// One node of the tree. The joining kinds and negation use only `children`; the clauses are leaves
// and use the other members according to `kind`.
struct Requirement::Node {
  enum class Kind { all, any, negation, identifier, anchor, certificateField, cdhash };
  enum class Field { commonName, organisationalUnit, extension };
  enum class Position { leaf, root, index };

  Kind kind = Kind::all;
  std::vector<std::unique_ptr<Node>> children;
  // identifier, cdhash (lower-cased), the compared value, or the extension's OID.
  std::string text;
  // These members matter only to a certificateField node, and `index` only when the position is
  // Position::index.
  Field field = Field::commonName;
  Position position = Position::leaf;
  std::size_t index = 0;
  // A field clause with "exists" instead of "= value".
  bool exists = false;

  bool evaluate(const RequirementContext& context) const;
};

namespace {

using Node = Requirement::Node;

constexpr std::size_t kMaxLength = 65536;
// Bounds the recursion of the parser, and with it the depth of the tree that evaluation and
// destruction walk. A clause inside 256 parentheses parses, one inside 257 does not.
constexpr int kMaxNesting = 256;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Dots, hyphens and underscores belong to words, so "subject.CN", "field.1.2.840" and an unquoted
// identifier such as com.example.app each arrive as one token.
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A dotted OID as certificates carry it: at least two arcs of decimal digits, no leading zeros.
bool isDottedOid(std::string_view text) {
  std::size_t arcs = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const auto arc = text.substr(start, end - start);
    // An empty arc covers leading, doubled and trailing dots: "1.2.840" passes, while "1.", "1..2"
    // and "1.02" fail.
    if (arc.empty() || arc.size() > 20 || (arc.size() > 1 && arc[0] == '0') ||
        !std::all_of(arc.begin(), arc.end(), isDigit)) {
      return false;
    }
    ++arcs;
    if (end == text.size()) {
      return arcs >= 2;
    }
    start = end + 1;
  }
}

// For a string or a hash, `text` is the content without quotes and with escapes resolved. `offset`
// is the byte where the token starts and is what a diagnosis reports.
struct Token {
  enum class Kind { end, word, string, hash, open, close, openBracket, closeBracket, equals };
  Kind kind = Kind::end;
  std::string text;
  std::size_t offset = 0;
};

// Holds the next unread token in token_; each parse method starts on its first token and leaves
// token_ on the one after its last. The text is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) { advance(); }

  std::unique_ptr<Node> parseAll() {
    auto root = parseOr(0);
    // Anything left over is an error, so "identifier a b" is refused rather than read as
    // "identifier a".
    if (token_.kind != Token::Kind::end) {
      fail("expected \"and\", \"or\" or the end");
    }
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& expectation) const {
    throwCodeSigningError(CodeSigningError::requirementMalformed,
                          "requirement does not parse at offset " + std::to_string(token_.offset) +
                              ": " + expectation);
  }

  void advance() {
    while (position_ < text_.size() && isSpace(text_[position_])) {
      ++position_;
    }
    // Set before the token is read, so that fail() reports the start of this token when its string
    // is unterminated or its character unexpected.
    token_ = Token{.kind = Token::Kind::end, .text = {}, .offset = position_};
    if (position_ == text_.size()) {
      return;
    }
    const char c = text_[position_];
    // Has to come before the word branch, since 'H' is a word character too and would otherwise be
    // read as a word of its own, followed by a string.
    if (c == 'H' && position_ + 1 < text_.size() && text_[position_ + 1] == '"') {
      ++position_;
      token_.text = quotedString();
      token_.kind = Token::Kind::hash;
    } else if (c == '"') {
      token_.text = quotedString();
      token_.kind = Token::Kind::string;
    } else if (isWordCharacter(c)) {
      const std::size_t start = position_;
      while (position_ < text_.size() && isWordCharacter(text_[position_])) {
        ++position_;
      }
      token_.text = std::string(text_.substr(start, position_ - start));
      token_.kind = Token::Kind::word;
    } else {
      static constexpr std::pair<char, Token::Kind> kPunctuation[] = {
          {'(', Token::Kind::open},        {')', Token::Kind::close},
          {'[', Token::Kind::openBracket}, {']', Token::Kind::closeBracket},
          {'=', Token::Kind::equals},
      };
      for (const auto& [character, kind] : kPunctuation) {
        if (c == character) {
          ++position_;
          token_.kind = kind;
          return;
        }
      }
      fail("unexpected character");
    }
  }

  // The string that starts at the quote under position_, with its escapes resolved.
  std::string quotedString() {
    std::string value;
    ++position_;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') {
        return value;
      }
      // A backslash makes the next character literal, whatever it is: \" gives a quote and \n
      // gives the letter n. One at the very end of the text leaves the string unterminated.
      if (c == '\\') {
        if (position_ == text_.size()) {
          break;
        }
        value += text_[position_++];
      } else {
        value += c;
      }
    }
    fail("unterminated string");
  }

  // A quoted "or" is a string token and does not match, so quoting keeps a value from being taken
  // for a keyword.
  bool atWord(std::string_view word) const {
    return token_.kind == Token::Kind::word && token_.text == word;
  }

  void expectWord(std::string_view word) {
    if (!atWord(word)) {
      fail("expected \"" + std::string(word) + "\"");
    }
    advance();
  }

  void expect(Token::Kind kind, const char* what) {
    if (token_.kind != kind) {
      fail(std::string("expected ") + what);
    }
    advance();
  }

  // Accepts a bare word as well as a quoted string; a value with blanks or other characters
  // outside a word needs the quotes.
  std::string stringValue() {
    if (token_.kind != Token::Kind::string && token_.kind != Token::Kind::word) {
      fail("expected a string");
    }
    auto value = std::move(token_.text);
    advance();
    return value;
  }

  // The "or" level takes whole "and" chains as its operands, which is what sets the precedence: "A
  // or B and C" becomes any(A, all(B, C)).
  std::unique_ptr<Node> parseOr(int depth) {
    return parseJoined(depth, "or", Node::Kind::any,
                       [this](int d) { return parseJoined(d, "and", Node::Kind::all, nullptr); });
  }

  // Operands joined by `keyword`; `operand` parses one (the unary level when empty).
  template <typename Operand>
  std::unique_ptr<Node> parseJoined(int depth,
                                    std::string_view keyword,
                                    Node::Kind kind,
                                    Operand operand) {
    auto parseOperand = [&] {
      if constexpr (std::is_same_v<Operand, std::nullptr_t>) {
        return parseUnary(depth);
      } else {
        return operand(depth);
      }
    };
    auto first = parseOperand();
    // A lone operand is returned as it is, so joining nodes always have at least two children.
    if (!atWord(keyword)) {
      return first;
    }
    auto joined = std::make_unique<Node>();
    joined->kind = kind;
    joined->children.push_back(std::move(first));
    // A chain becomes one flat node, "A and B and C" having three children, so its length does not
    // count towards the nesting limit.
    while (atWord(keyword)) {
      advance();
      joined->children.push_back(parseOperand());
    }
    return joined;
  }

  std::unique_ptr<Node> parseUnary(int depth) {
    if (depth > kMaxNesting) {
      fail("nested too deeply");
    }
    if (atWord("not")) {
      advance();
      auto negation = std::make_unique<Node>();
      negation->kind = Node::Kind::negation;
      // Negates just the next unary expression: "not A and B" means (not A) and B.
      negation->children.push_back(parseUnary(depth + 1));
      return negation;
    }
    if (token_.kind == Token::Kind::open) {
      advance();
      // Parentheses start again at the lowest precedence and add no node of their own; they only
      // decide how the tree is grouped.
      auto inner = parseOr(depth + 1);
      expect(Token::Kind::close, "\")\"");
      return inner;
    }
    return parseClause();
  }

  std::unique_ptr<Node> parseClause() {
    auto clause = std::make_unique<Node>();
    if (atWord("identifier")) {
      advance();
      // The equals sign is optional here, unlike in a certificate clause.
      if (token_.kind == Token::Kind::equals) {
        advance();
      }
      clause->kind = Node::Kind::identifier;
      clause->text = stringValue();
    } else if (atWord("anchor")) {
      advance();
      expectWord("apple");
      expectWord("generic");
      clause->kind = Node::Kind::anchor;
    } else if (atWord("certificate") || atWord("cert")) {
      advance();
      parseCertificateClause(*clause);
    } else if (atWord("cdhash")) {
      advance();
      // The digits must come as a hash token, so a plain quoted string is refused even when it
      // holds 40 hex digits.
      if (token_.kind != Token::Kind::hash || !isASCIIHex(token_.text, 40)) {
        fail("expected H\"<40 hex digits>\"");
      }
      clause->kind = Node::Kind::cdhash;
      clause->text = asciiLowercased(token_.text);
      advance();
    } else {
      fail("expected a clause, \"not\" or \"(\"");
    }
    return clause;
  }

  // Reads what follows "certificate": a position, a field in brackets, then "exists" or a
  // comparison. Begins on the position token and fills in `clause`.
  void parseCertificateClause(Node& clause) {
    clause.kind = Node::Kind::certificateField;
    if (atWord("leaf")) {
      clause.position = Node::Position::leaf;
    } else if (atWord("root")) {
      clause.position = Node::Position::root;
    } else if (token_.kind == Token::Kind::word && !token_.text.empty() &&
               token_.text.size() <= 3 &&
               std::all_of(token_.text.begin(), token_.text.end(), isDigit)) {
      // At most three digits get here, so std::stoul cannot overflow. Index 0 is the leaf, as
      // certificateAt counts from the front of the chain.
      clause.position = Node::Position::index;
      clause.index = std::stoul(token_.text);
    } else {
      fail("expected \"leaf\", \"root\" or a certificate index");
    }
    advance();
    expect(Token::Kind::openBracket, "\"[\"");
    if (token_.kind != Token::Kind::word) {
      fail("expected a certificate field");
    }
    constexpr std::string_view kFieldPrefix = "field.";
    const std::string name = token_.text;
    if (name == "subject.CN") {
      clause.field = Node::Field::commonName;
    } else if (name == "subject.OU") {
      clause.field = Node::Field::organisationalUnit;
    } else if (name.starts_with(kFieldPrefix) && isDottedOid(name.substr(kFieldPrefix.size()))) {
      clause.field = Node::Field::extension;
      // `text` is free to hold the OID because an extension can only be tested with "exists" and
      // has no value to compare.
      clause.text = name.substr(kFieldPrefix.size());
    } else {
      fail("expected subject.CN, subject.OU or field.<OID>");
    }
    advance();
    expect(Token::Kind::closeBracket, "\"]\"");
    if (atWord("exists")) {
      advance();
      clause.exists = true;
    } else if (clause.field != Node::Field::extension && token_.kind == Token::Kind::equals) {
      advance();
      clause.text = stringValue();
    } else {
      fail(clause.field == Node::Field::extension ? "expected \"exists\""
                                                  : "expected \"exists\" or \"=\"");
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  Token token_;
};

// Returns a pointer into the context's chain, or null when the chain is empty or the index lies
// beyond it. In a chain of one certificate, leaf and root are the same.
const signing::CertificateSummary* certificateAt(const Node& node,
                                                 const RequirementContext& context) {
  if (context.chain.empty()) {
    return nullptr;
  }
  switch (node.position) {
    case Node::Position::leaf:
      return &context.chain.front();
    case Node::Position::root:
      return &context.chain.back();
    case Node::Position::index:
      return node.index < context.chain.size() ? &context.chain[node.index] : nullptr;
  }
  return nullptr;
}

// For a name field, "exists" means not empty; otherwise the whole value must match, case included.
bool fieldHolds(const Node& node, const signing::CertificateSummary& certificate) {
  switch (node.field) {
    case Node::Field::extension:
      return certificate.carriesExtension(node.text);
    case Node::Field::commonName:
      return node.exists ? !certificate.commonName.empty() : certificate.commonName == node.text;
    case Node::Field::organisationalUnit:
      return node.exists ? !certificate.organisationalUnit.empty()
                         : certificate.organisationalUnit == node.text;
  }
  return false;
}

}  // namespace

// The joining kinds stop at the first child that decides the result.
bool Node::evaluate(const RequirementContext& context) const {
  switch (kind) {
    case Kind::all:
      return std::all_of(children.begin(), children.end(),
                         [&](const auto& child) { return child->evaluate(context); });
    case Kind::any:
      return std::any_of(children.begin(), children.end(),
                         [&](const auto& child) { return child->evaluate(context); });
    case Kind::negation:
      return !children.front()->evaluate(context);
    case Kind::identifier:
      return context.identifier == text;
    case Kind::anchor:
      return context.anchored;
    case Kind::certificateField: {
      const auto* certificate = certificateAt(*this, context);
      // A missing certificate makes the clause false, which a "not" around it turns to true: with
      // a chain of three, "not cert 5[subject.CN] exists" holds.
      return certificate && fieldHolds(*this, *certificate);
    }
    case Kind::cdhash:
      // The stored text was lower-cased when parsed, so lower-casing the other side makes the
      // comparison ignore case.
      return asciiLowercased(context.cdhash) == text;
  }
  return false;
}

Requirement Requirement::parse(std::string_view text) {
  // Checked before any parsing and reported without an offset, since no token has been read yet.
  if (text.size() > kMaxLength) {
    throwCodeSigningError(CodeSigningError::requirementMalformed, "requirement too long");
  }
  // The nodes own copies of their strings, so `text` need not live beyond this call.
  return Requirement(Parser(text).parseAll());
}

Requirement::Requirement(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// The moves and the destructor are defaulted here because deleting the tree requires Node to be a
// complete type.
Requirement::Requirement(Requirement&&) noexcept = default;
Requirement& Requirement::operator=(Requirement&&) noexcept = default;
Requirement::~Requirement() = default;

bool Requirement::isSatisfiedBy(const RequirementContext& context) const {
  // A requirement that has been moved from no longer has a tree and must not be evaluated.
  return root_->evaluate(context);
}

}  // namespace varnello::codesign
