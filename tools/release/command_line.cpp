#include "release/command_line.h"

#include "release/release_error.h"

namespace varnello::release {

std::optional<std::string> CommandLine::option(const std::string& name) const {
  const auto found = options.find(name);
  if (found == options.end()) {
    return std::nullopt;
  }
  return found->second;
}

const std::string& CommandLine::required(const std::string& name) const {
  const auto found = options.find(name);
  if (found == options.end()) {
    throwReleaseError(ReleaseError::usage, "missing option " + name);
  }
  return found->second;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::set<std::string>& known,
                             std::size_t operandCount) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    if (!argument.starts_with("--")) {
      line.operands.push_back(argument);
      continue;
    }
    if (!known.contains(argument)) {
      throwReleaseError(ReleaseError::usage, "unknown option " + argument);
    }
    if (i + 1 == arguments.size()) {
      throwReleaseError(ReleaseError::usage, "option " + argument + " needs a value");
    }
    if (!line.options.emplace(argument, arguments[++i]).second) {
      throwReleaseError(ReleaseError::usage, "option " + argument + " given twice");
    }
  }
  if (line.operands.size() != operandCount) {
    throwReleaseError(ReleaseError::usage, "expected " + std::to_string(operandCount) +
                                               " operand(s), got " +
                                               std::to_string(line.operands.size()));
  }
  return line;
}

}  // namespace varnello::release
