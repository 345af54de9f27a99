// One line of diagnosis for the companion tools: an error's text followed by the texts of the
// errors nested under it, joined by ": ".
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace varnello::pkgutil {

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

std::string describeError(const std::exception& error);

}  // namespace varnello::pkgutil
