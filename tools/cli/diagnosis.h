// One line of diagnosis for the companion tools, "tool: what failed: why", each fact once.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace varnello::cli {

// An error of the tools' own domains, whose what() is exactly the sentence it was made with:
// the code's category is for programs, the sentence for the person reading the diagnosis.
class ToolError : public std::system_error {
 public:
  ToolError(std::error_code code, std::string sentence)
      : std::system_error(code), sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// The error's text followed by the texts of the errors nested under it, joined by ": ". Where a
// nested error gives the reason, the outer error's generic message for its code is left out
// ("x.pkg: No such file or directory", not "x.pkg: The file doesn't exist.: No such file or
// directory"), and a nested text that repeats what is already said is dropped.
std::string describeError(const std::exception& error);

// "<tool>: <subject>: <description>", or "<tool>: <description>" when the description already
// begins with the subject.
std::string diagnosisLine(std::string_view tool,
                          std::string_view subject,
                          std::string_view description);

// `text` as it may be shown on a terminal: printable ASCII, blanks and well-formed UTF-8 as they
// are; a control character, a malformed byte and the backslash itself written as \xNN.
std::string printableText(std::string_view text);

// `text` (made printable) as one word of a command that a diagnosis suggests, as a POSIX shell
// reads it: as it is when it holds only letters, digits and "/._+-:@%=,", otherwise between
// single quotes.
std::string shellWord(std::string_view text);

}  // namespace varnello::cli
