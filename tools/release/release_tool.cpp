/*
 * Turns a command line into one run of one subcommand and an exit status. Each subcommand class
 * binds its fields to CLI11 options in its constructor, so parsing fills them; runReleaseTool then
 * asks misuse() and, if nothing is wrong, calls run(). Results go to the output stream. A run
 * fails by throwing, and runReleaseTool turns the exception into one line on the error stream.
 */
#include "release/release_tool.h"

#include <exception>
#include <system_error>

#include <CLI/App.hpp>

#include "build_identity.h"
#include "cli/diagnosis.h"
#include "cli/tool_command_line.h"
#include "codesign/bundle_signature.h"
#include "download/user_agent.h"
#include "manifest/manifest_coding.h"
#include "platform/bundle.h"
#include "release/app_info.h"
#include "release/app_signature.h"
#include "release/authority_names.h"
#include "release/carried_libraries.h"
#include "release/command_line.h"
#include "release/installer_bundle.h"
#include "release/installer_signer.h"
#include "release/manifest_file.h"
#include "release/package_progress.h"
#include "release/release_check.h"
#include "release/release_error.h"
#include "release/release_files.h"
#include "release/release_making.h"
#include "signing/test_identity.h"

namespace varnello::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "varnello-release";

// Help text only: the statuses themselves are returned in runReleaseTool, so a change to one needs
// the same change to the other.
constexpr std::string_view kExitStatuses =
    "  0  done\n"
    "  1  failed, or the release would fail in the installer (one line on standard error says "
    "why)\n"
    "  2  wrong command line\n";

// What a run may use besides its own options. It holds references, so it is built for one run and
// must not outlive the arguments of runReleaseTool. A null `progress` means that no progress is
// shown.
struct Context {
  const ToolPaths& paths;
  std::ostream& out;
  std::ostream* progress;
};

// One subcommand: its options, filled while parsing, and what it does with them.
class Subcommand {
 public:
  // Needed because the subcommands are destroyed through pointers to this base.
  virtual ~Subcommand() = default;
  // What is wrong with the options that CLI11 cannot say; nothing when they are right.
  virtual std::optional<std::string> misuse() const { return std::nullopt; }
  // Const because the options are settled once parsing ends. Returning means success (status 0); a
  // failure is reported by throwing, which gives status 1.
  virtual void run(Context& context) const = 0;
};

// Refuses the app at `app` when the installer could not place or open it.
void requireAppInfo(const fs::path& app) {
  if (const auto refusal = appInfoRefusal(app)) {
    throwReleaseError(ReleaseError::refusedInput, app.string() + ": " + *refusal);
  }
}

// Whether `team` is one this build could ever accept: 10 upper-case letters or digits.
bool isTeamIdentifier(std::string_view team) {
  // The length test also refuses an empty team. "ABCDE12345" passes; "abcde12345" and "ABCDE1234"
  // do not. The set is spelled out, so the locale has no influence.
  return team.size() == 10 &&
         team.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string_view::npos;
}

// Splits its refusals in two: a malformed team is a wrong command line (status 2, from misuse),
// while a well-formed team that is not this build's is a refused input (status 1, from run), which
// --foreign-team lifts.
class Identity final : public Subcommand {
 public:
  // CLI11 keeps references to the fields and writes them while parsing, so this object must stay
  // at the same address until then. The same holds for the other subcommands.
  explicit Identity(CLI::App& command) {
    command.add_option("--team", team_, "The team identifier (10 upper-case letters or digits)")
        ->required()
        ->type_name("TEAM");
    command.add_option("--organisation", organisation_, "The organisation the certificates name")
        ->required()
        ->type_name("ORG");
    command.add_flag("--foreign-team", foreignTeam_,
                     "Allow a team other than this build's (to test refusals)");
    command.add_option("DIR", folder_, "The folder to create the identity in")
        ->required()
        ->type_name("DIR");
  }
  std::optional<std::string> misuse() const override {
    if (!isTeamIdentifier(team_)) {
      return "--team must be 10 upper-case letters or digits, as this build requires";
    }
    return std::nullopt;
  }
  void run(Context& context) const override {
    // Tested before anything is created, so a refused team leaves no identity behind.
    // --foreign-team lifts only this test, not the one for the team's form in misuse().
    if (team_ != build::kTeamIdentifier && !foreignTeam_) {
      throwReleaseError(ReleaseError::refusedInput,
                        "team " + team_ + " is not this build's team " +
                            std::string(build::kTeamIdentifier) +
                            ": the installer would refuse everything it signs (--foreign-team "
                            "makes one anyway)");
    }
    signing::createTestIdentity(folder_, team_, organisation_);
    context.out << "test identity for team " << team_ << " in " << folder_.string()
                << "; trust anchor: " << (folder_ / signing::kRootCertificateFile).string() << "\n";
  }

 private:
  std::string team_;
  std::string organisation_;
  bool foreignTeam_ = false;
  fs::path folder_;
};

// Signs in place, so every refusal comes before signBundle: first the signer, then the app's
// information. A refused run leaves the bundle as it was.
class SignApp final : public Subcommand {
 public:
  explicit SignApp(CLI::App& command) {
    addSignerOptions(command, signer_, SignerRole::application);
    command.add_option("APP", app_, "The app bundle to sign in place")
        ->required()
        ->type_name("APP");
  }
  std::optional<std::string> misuse() const override { return signerMisuse(signer_); }
  void run(Context& context) const override {
    const auto signer = loadSigner(signer_, SignerRole::application);
    // An app that the installer would refuse for its signer only fails at package, or later.
    if (const auto refusal = applicationIdentityRefusal(signer, context.paths.codeSigningUtility)) {
      throwReleaseError(ReleaseError::refusedInput, *refusal);
    }
    // Has to precede signing: a later correction to the app's information would change signed
    // content and make a new signature necessary.
    requireAppInfo(app_);
    context.out << codesign::signBundle(app_, signer) << "\n";
  }

 private:
  SignerOptions signer_;
  fs::path app_;
};

// Takes an app that is already signed and signs the package around it with the installer identity,
// a different role from the one SignApp loads. Identity, app information and app signature are
// judged in that order before the package is written.
class Package final : public Subcommand {
 public:
  explicit Package(CLI::App& command) {
    addSignerOptions(command, signer_, SignerRole::installer);
    command.add_option("APP", app_, "The signed app bundle")->required()->type_name("APP");
    command.add_option("PKG", package_, "The package to write (must not exist)")
        ->required()
        ->type_name("PKG");
  }
  std::optional<std::string> misuse() const override { return signerMisuse(signer_); }
  void run(Context& context) const override {
    const auto signer = loadSigner(signer_, SignerRole::installer);
    // A package that the installer would refuse only fails on the user's machine.
    if (const auto refusal = installerIdentityRefusal(signer, context.paths.packageUtility)) {
      throwReleaseError(ReleaseError::refusedInput, *refusal);
    }
    requireAppInfo(app_);
    // The signer above vouches for the package only; the app inside carries its own signature,
    // which is judged here with the code-signing utility instead of the package utility.
    if (const auto refusal =
            appSignatureRefusal(app_, context.paths.codeSigningUtility, std::nullopt)) {
      throwReleaseError(ReleaseError::refusedInput, app_.string() + ": " + *refusal);
    }
    writePackageShowingProgress(app_, package_, signer, context.progress);
    context.out << "package written: " << package_.string() << "\n";
  }

 private:
  SignerOptions signer_;
  fs::path app_;
  fs::path package_;
};

// Has no misuse() of its own: CLI11 checks the form of the options, and makeRelease refuses
// unsuitable values by throwing.
class MakeRelease final : public Subcommand {
 public:
  explicit MakeRelease(CLI::App& command) {
    command.add_option("--url", url_, "The https address the published file will have")
        ->required()
        ->type_name("URL");
    command
        .add_option("--embedded", embedded_,
                    "Leading package bytes the installer carries (0: none)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string& value) {
              // An empty string accepts the value, any other text is the complaint. The validator
              // sees the raw text before conversion and catches just a leading minus, such as
              // "-1"; "0" passes, and text that is no number fails in CLI11's conversion.
              return value.starts_with("-") ? std::string("a number of bytes, 0 or more")
                                            : std::string();
            },
            "", "bytes"));
    command.add_option("PKG", package_, "The signed package")->required()->type_name("PKG");
    command.add_option("OUTDIR", folder_, "The folder to write the release into")
        ->required()
        ->type_name("OUTDIR");
  }
  void run(Context& context) const override {
    // The hash reader is passed in as a function because the app exists only inside the package:
    // makeRelease expands it and calls the function with the bundle it finds.
    const auto manifest =
        makeRelease({.package = package_,
                     .payloadURL = url_,
                     .embeddedPackageBytes = embedded_,
                     .outputFolder = folder_},
                    [](const fs::path& app) { return codesign::readSignature(app, {}).cdhash; });
    context.out << encodeManifest(manifest) << "\n";
  }

 private:
  std::string url_;
  // Stays unset without --embedded, whereas "--embedded 0" sets it to 0. Both reach makeRelease
  // unchanged.
  std::optional<std::int64_t> embedded_;
  fs::path package_;
  fs::path folder_;
};

// The libraries the bundle carries and how old their fixes are, for the maker to keep current.
void printCarriedLibraries(std::ostream& out, const fs::path& bundle) {
  // An empty line means there is nothing to report, and then not even a line break is printed.
  if (const auto line = carriedLibrariesLine(bundle); !line.empty()) {
    out << line << "\n";
  }
}

class Check final : public Subcommand {
 public:
  explicit Check(CLI::App& command) {
    command.add_option("--manifest", manifest_, "The release's Payload.json")
        ->required()
        ->type_name("FILE");
    command.add_option("--prefix", prefix_, "Its PackageBase.bin, when it embeds one")
        ->type_name("FILE");
    command
        .add_option("--ca-file", authorities_,
                    "Trust this authority (a local test server's) instead of the build's own, "
                    "besides the system's")
        ->type_name("PEM");
    command.add_option("--package-utility", packageUtility_, "Instead of the installer's own")
        ->type_name("PATH");
    command.add_option("--codesign-utility", codeSigningUtility_, "Instead of the installer's own")
        ->type_name("PATH");
  }
  void run(Context& context) const override {
    // Options that were not given fall back to the installer's own utilities. The authorities are
    // a choice of one: with --ca-file the file is used and the built-in text is passed as empty,
    // so a download cannot succeed through the built-in authorities while a test server's is being
    // tried.
    const auto report = checkRelease(
        {.manifest = manifest_,
         .prefix = prefix_,
         .packageUtility = packageUtility_.value_or(context.paths.packageUtility),
         .codeSigningUtility = codeSigningUtility_.value_or(context.paths.codeSigningUtility),
         .proxyHelper = context.paths.proxyHelper,
         .certificateAuthorities = authorities_,
         .builtInCertificateAuthorities =
             authorities_ ? std::string_view() : context.paths.downloadAuthorities,
         // What the installer of this build sends, so that the host answers as it will answer it.
         .userAgent = download::userAgentFor(platform::Bundle(context.paths.installerBundle)),
         .progress = context.progress});
    // Reached only when all checks passed, since checkRelease throws at a failed one. The proxy is
    // printed because a result obtained through one route says little about another.
    context.out << "release passes the installer's checks: download, size, digest, signature, "
                   "app\nproxy: "
                << report.proxy << "\n";
    printCarriedLibraries(context.out, context.paths.installerBundle);
  }

 private:
  fs::path manifest_;
  std::optional<fs::path> prefix_;
  std::optional<fs::path> authorities_;
  // Unset here and below means the utility from ToolPaths, which is known only when run() receives
  // its context.
  std::optional<fs::path> packageUtility_;
  std::optional<fs::path> codeSigningUtility_;
};

class Bundle final : public Subcommand {
 public:
  explicit Bundle(CLI::App& command) {
    command
        .add_option("RELEASE", release_,
                    "The folder release wrote (Payload.json, PackageBase.bin, Published.bin)")
        ->required()
        ->type_name("RELEASE");
    command.add_option("OUTDIR", folder_, "The folder to lay the installer bundle out in")
        ->required()
        ->type_name("OUTDIR");
  }
  void run(Context& context) const override {
    // This build's own installer, and the release checked as it will check it, with the
    // utilities it carries.
    const auto path = layOutInstallerBundle(
        {.releaseFolder = release_, .outputFolder = folder_}, context.paths.installerBundle,
        {.packageUtility = context.paths.packageUtility,
         .codeSigningUtility = context.paths.codeSigningUtility});
    context.out << "installer bundle: " << path.string() << "\n";
    // Reads the bundle just laid out, while `check` reads this build's own.
    printCarriedLibraries(context.out, path);
    // Users receive that trust with the bundle; a local server's authority belongs in a try only.
    if (!context.paths.downloadAuthorities.empty()) {
      context.out << "this installer also trusts, for its download: "
                  << authorityNames(context.paths.downloadAuthorities)
                  << " (VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES)\n";
    }
    // What is left before users may receive it: the tail online, checked as they will fetch it.
    const auto manifest = loadInstallerManifest(release_ / kManifestFile);
    // Prints a command ready to be run, for example: varnello-release check --manifest
    // out/Payload.json --prefix out/PackageBase.bin. The paths inside it go through shellWord
    // because a shell will read them; the file to publish is only named, so its path is printed
    // plainly.
    context.out << "next: publish " << (release_ / kPublishedFile).string() << " at "
                << manifest.payloadURL.string() << ", then run: varnello-release check --manifest "
                << cli::shellWord((release_ / kManifestFile).string());
    // `check` requires the prefix exactly when the manifest has embedded bytes, so the printed
    // command follows the same condition.
    if (manifest.embeddedPackageBytes) {
      context.out << " --prefix " << cli::shellWord((release_ / kPrefixFile).string());
    }
    context.out << "\n";
  }

 private:
  fs::path release_;
  fs::path folder_;
};

// Joins CLI11's view of a subcommand, which tells whether it was chosen, with the object that
// holds its options. `app` is not owned here and must not be used once the tool is gone.
struct Command {
  CLI::App* app;
  std::unique_ptr<Subcommand> subcommand;
};

// Registers the subcommand first, because the constructor of Kind adds its options to it. The
// object lives on the heap, so moving the returned Command leaves the fields that CLI11 refers to
// in place.
template <class Kind>
Command add(CLI::App& tool, const std::string& name, std::string_view description) {
  auto& command = cli::addSubcommand(tool, name, description, kExitStatuses);
  return {&command, std::make_unique<Kind>(command)};
}

}  // namespace

int runReleaseTool(const std::vector<std::string>& arguments,
                   const ToolPaths& paths,
                   std::ostream& out,
                   std::ostream& err,
                   std::ostream* progress) {
  CLI::App tool("", std::string(kProgram));
  cli::configureTool(tool, "Makes and checks releases of the app for its installer.",
                     kExitStatuses);
  // Exactly one subcommand must be given; `help` counts as one. The loop below can therefore stop
  // at the first that was parsed.
  tool.require_subcommand(1);
  // Must be complete before parsing, which writes into these objects, and must stay alive until
  // the chosen one has run.
  Command commands[] = {
      add<Identity>(tool, "identity", "Create a test signing identity (demos and tests only)"),
      add<SignApp>(tool, "sign-app", "Sign the app bundle; print its cdhash"),
      add<Package>(tool, "package", "Write the signed installer package of a signed app"),
      add<MakeRelease>(tool, "release",
                       "Write Payload.json, PackageBase.bin and Published.bin for a package"),
      add<Check>(tool, "check", "Download the published file and check it as the installer will"),
      add<Bundle>(tool, "bundle",
                  "Check a release offline and lay out the installer bundle with it"),
  };
  std::string topic;
  auto& help = *tool.add_subcommand("help", "Print this help, or a subcommand's");
  help.add_option("SUBCOMMAND", topic, "The subcommand to describe")->type_name("SUBCOMMAND");
  // A status means that the run is already over, as after a wrong command line; without one, a
  // parsed subcommand is waiting to be carried out.
  if (const auto status = cli::parseCommandLine(tool, arguments, out, err)) {
    return *status;
  }
  // Handled apart from the loop because `help` has no Subcommand object. Without a topic the
  // formatter is called directly, since CLI11's App::help passes on to a chosen subcommand. An
  // unknown topic makes get_subcommand throw OptionNotFound, which becomes a usage error.
  if (help.parsed()) {
    try {
      // The program's own help, not that of the help subcommand that was chosen.
      out << (topic.empty() ? tool.get_formatter()->make_help(&tool, tool.get_name(),
                                                              CLI::AppFormatMode::Normal)
                            : tool.get_subcommand(topic)->help(tool.get_name()));
      return 0;
    } catch (const CLI::OptionNotFound&) {
      return cli::usageError(help, "no subcommand " + topic, err);
    }
  }
  for (const auto& command : commands) {
    if (!command.app->parsed()) {
      continue;
    }
    // Asked only of the chosen subcommand and before run(), so a wrong command line has no
    // effects.
    if (const auto why = command.subcommand->misuse()) {
      return cli::usageError(*command.app, *why, err);
    }
    // Prefix of the error line, for instance "varnello-release sign-app", so that it names the
    // step that failed.
    const auto name = std::string(kProgram) + " " + command.app->get_name();
    Context context{.paths = paths, .out = out, .progress = progress};
    try {
      command.subcommand->run(context);
      return 0;
    } catch (const std::exception& error) {
      // Errors of the release, of files and of libraries all end here with status 1. The number of
      // a ReleaseError is not the exit status: refusedInput has the value 2 but still exits with
      // 1, as 2 is kept for the command line.
      err << cli::diagnosisLine(name, "", cli::describeError(error)) << "\n";
      return 1;
    }
  }
  // Not expected to be reached, because parsing demands a subcommand; it gives the function a
  // result on every path.
  return cli::kUsageStatus;
}

}  // namespace varnello::release
