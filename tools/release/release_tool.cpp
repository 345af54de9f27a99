#include "release/release_tool.h"

#include <charconv>
#include <exception>
#include <map>
#include <string_view>
#include <system_error>

#include "codesign/bundle_signature.h"
#include "manifest/manifest_coding.h"
#include "pkgutil/error_text.h"
#include "pkgutil/package_writer.h"
#include "release/command_line.h"
#include "release/installer_bundle.h"
#include "release/release_check.h"
#include "release/release_error.h"
#include "release/release_making.h"
#include "signing/test_identity.h"

namespace varnello::release {
namespace {

constexpr std::string_view kUsage =
    "usage: varnello-release identity --team TEAM --organisation ORG DIR\n"
    "       varnello-release sign-app --identity DIR APP\n"
    "       varnello-release package --identity DIR APP PKG\n"
    "       varnello-release release --url URL [--embedded N] PKG OUTDIR\n"
    "       varnello-release check --manifest FILE [--prefix FILE] [--ca-file PEM]\n"
    "                              [--package-utility PATH]\n"
    "       varnello-release bundle --manifest FILE [--prefix FILE] OUTDIR\n"
    "       varnello-release help\n";

struct Context {
  const ToolPaths& paths;
  std::ostream& out;
  std::ostream* progress;
};

using Arguments = std::vector<std::string>;

std::optional<std::filesystem::path> optionalPath(const CommandLine& line,
                                                  const std::string& name) {
  if (auto value = line.option(name)) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

void identity(const Arguments& arguments, Context& context) {
  const auto line = parseCommandLine(arguments, {"--team", "--organisation"}, 1);
  const auto& team = line.required("--team");
  signing::createTestIdentity(line.operands[0], team, line.required("--organisation"));
  context.out << "test identity for team " << team << " in " << line.operands[0]
              << "; trust anchor: "
              << (std::filesystem::path(line.operands[0]) / signing::kRootCertificateFile).string()
              << "\n";
}

void signApp(const Arguments& arguments, Context& context) {
  const auto line = parseCommandLine(arguments, {"--identity"}, 1);
  const auto signer = signing::loadApplicationIdentity(line.required("--identity"));
  context.out << codesign::signBundle(line.operands[0], signer) << "\n";
}

void package(const Arguments& arguments, Context& context) {
  const auto line = parseCommandLine(arguments, {"--identity"}, 2);
  const auto signer = signing::loadInstallerIdentity(line.required("--identity"));
  pkgutil::writePackage(line.operands[0], line.operands[1], &signer);
  context.out << "package written: " << line.operands[1] << "\n";
}

std::int64_t byteCount(const std::string& text) {
  std::int64_t value = 0;
  const auto end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) {
    throwReleaseError(ReleaseError::usage, "--embedded takes a number of bytes, not " + text);
  }
  return value;
}

void makeReleaseFiles(const Arguments& arguments, Context& context) {
  const auto line = parseCommandLine(arguments, {"--url", "--embedded"}, 2);
  std::optional<std::int64_t> embedded;
  if (const auto text = line.option("--embedded")) {
    embedded = byteCount(*text);
  }
  const auto manifest = makeRelease(
      {.package = line.operands[0],
       .payloadURL = line.required("--url"),
       .embeddedPackageBytes = embedded,
       .outputFolder = line.operands[1]},
      [](const std::filesystem::path& app) { return codesign::readSignature(app, {}).cdhash; });
  context.out << encodeManifest(manifest) << "\n";
}

void check(const Arguments& arguments, Context& context) {
  const auto line =
      parseCommandLine(arguments, {"--manifest", "--prefix", "--ca-file", "--package-utility"}, 0);
  checkRelease(
      {.manifest = line.required("--manifest"),
       .prefix = optionalPath(line, "--prefix"),
       .packageUtility =
           line.option("--package-utility").value_or(context.paths.packageUtility.string()),
       .certificateAuthorities = optionalPath(line, "--ca-file"),
       .progress = context.progress});
  context.out << "release passes the installer's checks: download, size, digest, signature\n";
}

void bundle(const Arguments& arguments, Context& context) {
  const auto line = parseCommandLine(arguments, {"--manifest", "--prefix"}, 1);
  const auto path = layOutInstallerBundle({.manifest = line.required("--manifest"),
                                           .prefix = optionalPath(line, "--prefix"),
                                           .outputFolder = line.operands[0]},
                                          context.paths.installerBundle);
  context.out << "installer bundle: " << path.string() << "\n";
}

using Subcommand = void (*)(const Arguments&, Context&);

const std::map<std::string_view, Subcommand>& subcommands() {
  static const std::map<std::string_view, Subcommand> table{
      {"identity", identity},        {"sign-app", signApp}, {"package", package},
      {"release", makeReleaseFiles}, {"check", check},      {"bundle", bundle},
  };
  return table;
}

}  // namespace

int runReleaseTool(const std::vector<std::string>& arguments,
                   const ToolPaths& paths,
                   std::ostream& out,
                   std::ostream& err,
                   std::ostream* progress) {
  if (!arguments.empty() && arguments[0] == "help") {
    out << kUsage;
    return 0;
  }
  const auto found = arguments.empty() ? subcommands().end() : subcommands().find(arguments[0]);
  if (found == subcommands().end()) {
    err << kUsage;
    return 2;
  }
  Context context{.paths = paths, .out = out, .progress = progress};
  try {
    found->second(Arguments(arguments.begin() + 1, arguments.end()), context);
    return 0;
  } catch (const std::system_error& error) {
    err << "varnello-release " << arguments[0] << ": " << pkgutil::describeError(error) << "\n";
    if (error.code() == ReleaseError::usage) {
      err << kUsage;
      return 2;
    }
    return 1;
  } catch (const std::exception& error) {
    err << "varnello-release " << arguments[0] << ": " << pkgutil::describeError(error) << "\n";
    return 1;
  }
}

}  // namespace varnello::release
