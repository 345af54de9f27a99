// The options and operands of one subcommand: "--name value" pairs from a fixed set, then the
// operands in order.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varnello::release {

struct CommandLine {
  std::map<std::string, std::string> options;
  std::vector<std::string> operands;

  // The option's value, or nothing when it was not given.
  std::optional<std::string> option(const std::string& name) const;
  // The option's value; throws ReleaseError::usage when it was not given.
  const std::string& required(const std::string& name) const;
};

// Splits `arguments` into the options named in `known` (each taking one value, given at most once)
// and exactly `operandCount` operands. Throws ReleaseError::usage otherwise.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::set<std::string>& known,
                             std::size_t operandCount);

}  // namespace varnello::release
