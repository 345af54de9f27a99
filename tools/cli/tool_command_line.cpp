#include "cli/tool_command_line.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <CLI/Config.hpp>
#include <CLI/Formatter.hpp>

namespace varnello::cli {
namespace {

// Wide enough that every option and its value fit before the description: one line each.
constexpr std::size_t kOptionColumn = 34;

std::string exitStatusFooter(std::string_view statuses) {
  return "\nExit status:\n" + std::string(statuses);
}

// "varnello-release check": the program and the subcommands that were chosen.
std::string commandPath(const CLI::App& app) {
  std::string path;
  for (const CLI::App* command = &app; command != nullptr; command = command->get_parent()) {
    path = path.empty() ? command->get_name() : command->get_name() + " " + path;
  }
  return path;
}

// The command the arguments reached: the deepest subcommand chosen.
const CLI::App& reachedCommand(const CLI::App& app) {
  const CLI::App* command = &app;
  for (auto chosen = command->get_subcommands(); !chosen.empty();
       chosen = command->get_subcommands()) {
    command = chosen.front();
  }
  return *command;
}

// CLI11's message as the middle of a sentence: "At least 2 required" as "at least 2 required",
// an acronym left alone.
std::string sentence(std::string text) {
  if (text.size() > 1 && !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Every option on one line: its names, the name of its value, its description; what is required
// says so in words.
class OneLineFormatter final : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->nonpositional() || option->get_type_size() == 0) {
      return {};
    }
    if (!option->get_option_text().empty()) {
      return " " + option->get_option_text();
    }
    return option->get_type_name().empty() ? std::string() : " " + option->get_type_name();
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    return option->get_description() + (option->get_required() ? " (required)" : "");
  }
};

// The arguments that no command took, or nothing.
std::string unexpectedArguments(const CLI::App& command) {
  std::string text;
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    for (const auto& argument : app->remaining()) {
      text += (text.empty() ? "" : " ") + argument;
    }
  }
  return text;
}

}  // namespace

CLI::App& configureTool(CLI::App& app,
                        std::string_view description,
                        std::string_view exitStatuses) {
  app.description(std::string(description));
  app.footer(exitStatusFooter(exitStatuses));
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", versionLine(app.get_name()), "Print the version and exit");
  auto formatter = std::make_shared<OneLineFormatter>();
  formatter->column_width(kOptionColumn);
  app.formatter(formatter);
  return app;
}

CLI::App& addSubcommand(CLI::App& parent,
                        const std::string& name,
                        std::string_view description,
                        std::string_view exitStatuses) {
  auto& command = *parent.add_subcommand(name, std::string(description));
  command.footer(exitStatusFooter(exitStatuses));
  // --version after the subcommand reaches the program's own flag.
  command.fallthrough();
  return command;
}

std::optional<int> parseCommandLine(CLI::App& app,
                                    const std::vector<std::string>& arguments,
                                    std::ostream& out,
                                    std::ostream& err) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    // An unknown option explains a missing value or operand better than the other way round.
    const auto& command = reachedCommand(app);
    const auto unexpected = unexpectedArguments(command);
    return usageError(command, unexpected.empty() ? error.what() : "unexpected " + unexpected, err);
  }
}

int usageError(const CLI::App& app, const std::string& why, std::ostream& err) {
  const auto command = commandPath(app);
  err << command << ": wrong command line: " << sentence(why) << " (see " << command
      << " --help)\n";
  return kUsageStatus;
}

std::string versionLine(std::string_view program) {
  return std::string(program) + " " + VARNELLO_TOOLS_VERSION;
}

}  // namespace varnello::cli
