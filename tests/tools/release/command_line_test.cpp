// The command-line conventions of the three tools, one table of command lines each.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "codesign/codesign_command.h"
#include "pkgutil/package_utility.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tools/release/release_fixture.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// The tables expect 0 for help and version, 2 for a wrong command line, 1 for a command that could
// not be carried out and 4 for a requirement that does not parse.
struct Case {
  std::vector<std::string> arguments;
  int status;
  // Expected in standard output (empty: anything), and in standard error (empty: nothing there).
  std::string out;
  std::string err;
};

using Tool = ToolRun (*)(const std::vector<std::string>&);

// The trust anchor is left empty: the table's rows end at help, a usage error or a package that
// does not exist, before a signature could be judged.
ToolRun runPackageUtility(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = pkgutil::runPackageUtility(arguments, {}, out, err);
  return {status, out.str(), err.str()};
}

ToolRun runCodesign(const std::vector<std::string>& arguments) {
  // The views borrow the strings in `arguments`, which outlive the call.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  std::ostringstream out;
  std::ostringstream err;
  const auto status = codesign::runCodesign(views, {}, out, err);
  return {static_cast<int>(status), out.str(), err.str()};
}

// Every option line of a help text has its description on the same line.
void expectOneLinePerOption(const std::string& help) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  -")) {
      // The search starts behind the "  -" that opens the line, so the indentation itself cannot
      // count as the gap. In "  -h, --help  Show" the single space at 5 is passed over and the
      // double one at 12 is found.
      EXPECT_NE(line.find("  ", 3), std::string::npos)
          << "an option without a description: " << line;
    }
  }
}

// Runs one tool over its table and goes on to the next row after a mismatch, since the checks are
// EXPECTs. The trace names the command line, so a failure can be tied to its row.
void runTable(Tool tool, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) {
      line += " " + argument;
    }
    SCOPED_TRACE(line);
    const auto run = tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty expectation is found at position 0, so it accepts whatever was printed.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.err.empty()) {
      // A row that expects no error text fails on the least output here, warnings included.
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      // One line, and the usage status with a pointer to the help.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // Covers a subcommand's help too, such as check --help, but not the help subcommand, whose
    // text is matched only against the row. The test for empty comes first because back() needs an
    // element.
    if (!c.arguments.empty() && c.arguments.back() == "--help") {
      expectOneLinePerOption(run.out);
      EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << run.out;
    }
  }
}

// The usage rows name a.pkg, which need not exist: status 2 shows that the arguments are refused
// before a package is opened. The two rows with a joined =PATH must get as far as opening it and
// give status 1 with the system's reason.
TEST(CommandLine, PackageUtility) {
  runTable(runPackageUtility,
           {
               {{"--help"}, 0, "--expand-full PKG DIR", ""},
               {{"--version"}, 0, "varnello-pkgutil 1.", ""},
               {{}, 2, "", "varnello-pkgutil: wrong command line: "},
               {{"--check-signature"}, 2, "", "wrong command line"},
               {{"--expand-full", "a.pkg"}, 2, "", "wrong command line"},
               {{"--bogus", "a.pkg"}, 2, "", "unexpected --bogus"},
               {{"--check-signature", "a.pkg", "--expand-full", "b.pkg", "c"}, 2, "", "one of"},
               {{"--check-signature=/nonexistent/a.pkg"},
                1,
                "",
                "varnello-pkgutil: /nonexistent/a.pkg: No such file or directory\n"},
               {{"--expand-full=/nonexistent/a.pkg", "/nonexistent/d"},
                1,
                "",
                "varnello-pkgutil: /nonexistent/a.pkg: No such file or directory\n"},
           });
}

TEST(CommandLine, CodeSigningUtility) {
  const TempDir temp;
  const auto unsignedApp = (temp / "Helo.app").string();
  // An empty Contents folder is enough to be taken for a bundle, so these rows reach the missing
  // signature; a path that does not exist gives "no such bundle" instead.
  fs::create_directories(temp / "Helo.app/Contents");
  runTable(
      runCodesign,
      {
          {{"--help"}, 0, "-R,--requirement REQ", ""},
          {{"--version"}, 0, "varnello-codesign 1.", ""},
          {{"--verify"}, 2, "", "varnello-codesign: wrong command line: "},
          {{"--sign", unsignedApp}, 2, "", "--sign needs --identity"},
          {{"--verify", "--display", unsignedApp}, 2, "", "only one of"},
          {{"--verify", "--identity=/x", unsignedApp}, 2, "", "belong to --sign"},
          {{"--verify", "-R=identifier (", unsignedApp}, 4, "", "varnello-codesign: -R: "},
          {{"--verify", "/nonexistent/Nope.app"},
           1,
           "",
           "varnello-codesign: /nonexistent/Nope.app: no such bundle\n"},
          // The installer's own command line, with the requirement joined to -R=.
          {{"--verify", "--deep", "--strict", "-R=identifier \"com.varnello.basic\"", unsignedApp},
           1,
           "",
           "varnello-codesign: " + unsignedApp + ": code object is not signed at all\n"},
          {{"--display", unsignedApp}, 1, "", "code object is not signed at all\n"},
      });
}

TEST(CommandLine, ReleaseTool) {
  const TempDir temp;
  // The lambda drops runTool's second parameter: a default argument is no part of a function's
  // type, so runTool itself does not convert to Tool.
  runTable([](const std::vector<std::string>& arguments) { return runTool(arguments); },
           {
               {{"--help"}, 0, "Subcommands:", ""},
               {{"help"}, 0, "Subcommands:", ""},
               {{"--version"}, 0, "varnello-release 1.", ""},
               {{"check", "--help"}, 0, "--codesign-utility PATH", ""},
               {{"help", "release"}, 0, "Usage: varnello-release release", ""},
               {{"package", "--help"}, 0, "--certificate PEM", ""},
               {{}, 2, "", "varnello-release: wrong command line: "},
               {{"relase"}, 2, "", "unexpected relase"},
               {{"release", "--url"}, 2, "", "varnello-release release: wrong command line: "},
               {{"release", "--url=https://h.example/p", "--embedded=-1", "a.pkg", "out"},
                2,
                "",
                "--embedded"},
               {{"sign-app", "a.app"}, 2, "", "give --identity DIR"},
               {{"sign-app", "--identity=/x", "--key=/k", "a.app"}, 2, "", "not both"},
               {{"identity", "--team=abc", "--organisation=O", (temp / "i").string()},
                2,
                "",
                "10 upper-case letters or digits"},
               // No OpenSSL error stack, and the reason once.
               {{"sign-app", "--identity", "/nonexistent", "a.app"},
                1,
                "",
                "varnello-release sign-app: cannot read /nonexistent/application.pem: No such file "
                "or directory\n"},
               {{"release", "--url", "https://h.example/p", "/nonexistent/a.pkg",
                 (temp / "out").string()},
                1,
                "",
                "varnello-release release: /nonexistent/a.pkg: No such file or directory\n"},
           });
}

}  // namespace
}  // namespace varnello::testing
