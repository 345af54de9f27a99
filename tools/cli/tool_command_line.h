// The command-line conventions of the companion tools, on CLI11: `--help` (standard output,
// exit 0) with one line per option and the exit statuses, `--version`, `--opt=value` as well as
// `--opt value`, and a wrong command line reported on standard error in one line with status 2.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/App.hpp>

namespace varnello::cli {

// The status of a wrong command line, in every tool.
inline constexpr int kUsageStatus = 2;

// A new command named `name` (the program, or a subcommand of `parent`) described by
// `description`, whose help ends with `exitStatuses` (one "N  meaning" line each).
CLI::App& configureTool(CLI::App& app, std::string_view description, std::string_view exitStatuses);
CLI::App& addSubcommand(CLI::App& parent,
                        const std::string& name,
                        std::string_view description,
                        std::string_view exitStatuses);

// Parses `arguments` (without the program name) into `app`. Returns nothing when the tool is to
// run; otherwise the status to exit with, after writing the help or the version to `out`, or one
// line on `err` naming the command and what is wrong with its command line.
std::optional<int> parseCommandLine(CLI::App& app,
                                    const std::vector<std::string>& arguments,
                                    std::ostream& out,
                                    std::ostream& err);

// Writes the usage error `why` for the (sub)command `app` as parseCommandLine does and returns
// kUsageStatus: for what only the tool's own checks after parsing find.
int usageError(const CLI::App& app, const std::string& why, std::ostream& err);

// "<program> <version>", the line --version prints.
std::string versionLine(std::string_view program);

}  // namespace varnello::cli
