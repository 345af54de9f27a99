/*
 * Runs one signing, verification or display of a bundle from a command line and turns the outcome
 * into an exit status. runCodesign parses first: parseArguments fills an Options and either
 * returns a status to exit with or leaves a combination that misuse has accepted. The mode
 * functions rely on that and dereference the optional fields without checking again. Results go to
 * `out` and diagnoses to `err`; a std::system_error from signing, reading or requirement parsing
 * becomes a status here, while other exceptions pass through.
 */
#include "codesign/codesign_command.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/diagnosis.h"
#include "cli/tool_command_line.h"
#include "codesign/bundle_signature.h"
#include "codesign/code_directory.h"
#include "codesign/codesign_error.h"
#include "codesign/requirement.h"
#include "signing/test_identity.h"

namespace varnello::codesign {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "varnello-codesign";

constexpr std::string_view kDescription =
    "Signs app bundles and verifies their signatures against this build's trust anchors.\n"
    "  varnello-codesign --verify [--deep] [--strict] [-R=REQUIREMENT] BUNDLE\n"
    "  varnello-codesign --sign (--identity FOLDER | --certificate PEM --key PEM [--chain PEM])\n"
    "                    [--identifier ID] BUNDLE\n"
    "  varnello-codesign --display BUNDLE";

// Help text for the values of ExitStatus; the two lists are kept in step by hand, so a new status
// needs a line here as well.
constexpr std::string_view kExitStatuses =
    "  0  done: valid, and the requirement (if any) is satisfied\n"
    "  1  not validly signed: no such bundle, unsigned, broken or changed since signing\n"
    "  2  wrong command line\n"
    "  3  validly signed, but the requirement is not satisfied\n"
    "  4  the requirement does not parse\n"
    "  5  signing failed\n";

enum class Mode { none, verify, sign, display };

// An empty optional means that the option was not given, which is what misuse tests. `bundle` is
// required by the parser, so it is set whenever parseArguments returns nothing.
struct Options {
  Mode mode = Mode::none;
  std::optional<std::string> requirement;
  std::optional<fs::path> identityFolder;
  std::optional<fs::path> certificate;
  std::optional<fs::path> key;
  std::optional<fs::path> chain;
  std::optional<std::string> identifier;
  std::optional<fs::path> bundle;
};

// "-R=TEXT" is the requirement TEXT, as the installer passes it; CLI11 would keep the "=" of a
// short option, so it is read as "--requirement=TEXT".
std::vector<std::string> withLongRequirement(std::span<const std::string_view> arguments) {
  std::vector<std::string> result;
  bool optionsEnded = false;
  for (const auto argument : arguments) {
    // After "--" every argument is positional, so a bundle whose name starts with "-R=" keeps its
    // name.
    optionsEnded = optionsEnded || argument == "--";
    if (!optionsEnded && argument.starts_with("-R=")) {
      result.push_back("--requirement=" + std::string(argument.substr(3)));
    } else {
      result.emplace_back(argument);
    }
  }
  return result;
}

// The checks CLI11 cannot state: one mode, and the options that belong to it.
std::optional<std::string> misuse(const Options& options) {
  const bool signingOptions = options.identityFolder || options.certificate || options.key ||
                              options.chain || options.identifier;
  if (options.mode == Mode::none) {
    return "give one of --verify, --sign and --display";
  }
  if (options.mode != Mode::sign && signingOptions) {
    return "identity options belong to --sign";
  }
  if (options.mode != Mode::verify && options.requirement) {
    return "-R belongs to --verify";
  }
  // With an identity folder none of the three PEM options may appear; without one, both
  // certificate and key must. A chain alone is therefore refused, and a chain beside certificate
  // and key is optional. The choice of loader in sign depends on this.
  if (options.mode == Mode::sign &&
      !(options.identityFolder ? !options.certificate && !options.key && !options.chain
                               : options.certificate && options.key)) {
    return "--sign needs --identity, or --certificate and --key";
  }
  return std::nullopt;
}

// Reads the command line into `options`; nothing when the tool is to run, otherwise the status to
// exit with (help, version, or a wrong command line).
std::optional<ExitStatus> parseArguments(std::span<const std::string_view> arguments,
                                         Options& options,
                                         std::ostream& out,
                                         std::ostream& err) {
  CLI::App app("", std::string(kProgram));
  cli::configureTool(app, kDescription, kExitStatuses);
  bool verify = false;
  bool sign = false;
  bool display = false;
  // Shared by --deep and --strict and read by nothing: the two flags are accepted without effect.
  bool ignored = false;
  app.add_flag("--verify", verify, "Verify BUNDLE (always deep and strict)");
  app.add_flag("--sign", sign, "Sign BUNDLE; print its cdhash");
  app.add_flag("--display", display, "Print the identifier, cdhash, team and authorities");
  app.add_flag("--deep", ignored, "Accepted; verification is always deep");
  app.add_flag("--strict", ignored, "Accepted; verification is always strict");
  app.add_option("-R,--requirement", options.requirement, "With --verify: the requirement to meet")
      ->type_name("REQ");
  app.add_option("--identity", options.identityFolder, "With --sign: a test identity folder")
      ->type_name("FOLDER");
  app.add_option("--certificate", options.certificate, "With --sign: the leaf certificate (PEM)")
      ->type_name("PEM");
  app.add_option("--key", options.key, "With --sign: its private key (PEM, unencrypted)")
      ->type_name("PEM");
  app.add_option("--chain", options.chain, "With --sign: the certificates above the leaf")
      ->type_name("PEM");
  app.add_option("--identifier", options.identifier,
                 "With --sign: the identifier (default: CFBundleIdentifier)")
      ->type_name("ID");
  app.add_option("BUNDLE", options.bundle, "The app bundle")->required();
  // A status here also covers --help and --version, so it can be success without any mode having
  // run.
  if (const auto status = cli::parseCommandLine(app, withLongRequirement(arguments), out, err)) {
    return static_cast<ExitStatus>(*status);
  }
  // The order of the tests has no effect on a run, since two or more flags are refused by the
  // count that follows.
  options.mode = verify ? Mode::verify : sign ? Mode::sign : display ? Mode::display : Mode::none;
  if (static_cast<int>(verify) + static_cast<int>(sign) + static_cast<int>(display) > 1) {
    return static_cast<ExitStatus>(
        cli::usageError(app, "give only one of --verify, --sign and --display", err));
  }
  if (const auto why = misuse(options)) {
    return static_cast<ExitStatus>(cli::usageError(app, *why, err));
  }
  return std::nullopt;
}

// "varnello-codesign: BUNDLE: <what>", one line.
void diagnose(const Options& options, std::string_view what, std::ostream& err) {
  // Dereferences `bundle`, so it may be called only after parseArguments has succeeded. The path
  // goes through printableText because a file name can hold control characters that would break
  // the single line.
  err << cli::diagnosisLine(kProgram, cli::printableText(options.bundle->native()), what) << "\n";
}

// Whether a verification failure means that there is no signed bundle to judge at all, rather
// than a signature that does not hold.
bool isMissingSignature(std::error_code error) {
  // These three are shown as they stand, while the rest get the prefix "invalid signature: ". The
  // exit status is 1 in both cases.
  return error == CodeSigningError::notABundle || error == CodeSigningError::notSigned ||
         error == CodeSigningError::ioFailure;
}

ExitStatus verify(const Options& options, const signing::TrustAnchors& anchors, std::ostream& err) {
  std::optional<Requirement> requirement;
  // Parsed before the bundle is read, so a malformed requirement gives status 4 even when the
  // bundle is unsigned or missing.
  if (options.requirement) {
    try {
      requirement = Requirement::parse(*options.requirement);
    } catch (const std::system_error& error) {
      err << kProgram << ": -R: " << error.what() << "\n";
      return ExitStatus::requirementMalformed;
    }
  }
  const auto verdict = verifyBundle(*options.bundle, anchors);
  if (verdict.error) {
    diagnose(options,
             isMissingSignature(verdict.error) ? verdict.diagnosis
                                               : "invalid signature: " + verdict.diagnosis,
             err);
    return ExitStatus::invalidSignature;
  }
  // Relies on verifyBundle having filled the description whenever it reports no error.
  const auto& description = *verdict.description;
  // An untrusted chain is no error by itself: without a requirement the result is success, and
  // with one the chain's state reaches the requirement as `anchored`, which then decides.
  if (requirement && !requirement->isSatisfiedBy({.identifier = description.identifier,
                                                  .anchored = description.signature.status ==
                                                              signing::SignatureStatus::valid,
                                                  .chain = description.signature.chain,
                                                  .cdhash = description.cdhash})) {
    // The note on the chain is a hint added whenever the signature's status is not valid; the
    // requirement may have failed for another reason.
    diagnose(options,
             description.signature.status == signing::SignatureStatus::valid
                 ? "valid on disk, but does not satisfy its requirement"
                 : "valid on disk, but does not satisfy its requirement (the chain does not "
                   "reach a trusted anchor)",
             err);
    return ExitStatus::requirementUnsatisfied;
  }
  return ExitStatus::success;
}

ExitStatus sign(const Options& options, std::ostream& out, std::ostream& err) {
  try {
    // misuse guarantees certificate and key when there is no identity folder. A chain that was not
    // given is passed as an empty path.
    const auto identity = options.identityFolder
                              ? signing::loadApplicationIdentity(*options.identityFolder)
                              : signing::loadSigningIdentity(*options.certificate, *options.key,
                                                             options.chain.value_or(fs::path()));
    // The cdhash is written only once signBundle has returned, so a failure in it leaves `out`
    // empty.
    out << signBundle(*options.bundle, identity, options.identifier) << "\n";
    return ExitStatus::success;
  } catch (const std::system_error& error) {
    diagnose(options, "cannot sign: " + cli::describeError(error), err);
    return ExitStatus::signingFailed;
  }
}

ExitStatus display(const Options& options,
                   const signing::TrustAnchors& anchors,
                   std::ostream& out,
                   std::ostream& err) {
  try {
    // Reads the stored signature only; the bundle's items are not compared with it, so success
    // here does not say that the contents are unchanged. Nothing is printed until the read has
    // succeeded.
    const auto description = readSignature(*options.bundle, anchors);
    out << "Identifier=" << cli::printableText(description.identifier) << "\n";
    out << "CDHash=" << description.cdhash << "\n";
    const auto& chain = description.signature.chain;
    out << "TeamIdentifier="
        << (chain.empty() ? std::string("not set")
                          : cli::printableText(chain.front().organisationalUnit))
        << "\n";
    for (const auto& certificate : chain) {
      out << "Authority=" << cli::printableText(certificate.commonName) << "\n";
    }
    return ExitStatus::success;
  } catch (const std::system_error& error) {
    diagnose(options, cli::describeError(error), err);
    return ExitStatus::invalidSignature;
  }
}

}  // namespace

ExitStatus runCodesign(std::span<const std::string_view> arguments,
                       const signing::TrustAnchors& trustAnchors,
                       std::ostream& out,
                       std::ostream& err) {
  Options options;
  if (const auto status = parseArguments(arguments, options, out, err)) {
    return *status;
  }
  switch (options.mode) {
    case Mode::verify:
      return verify(options, trustAnchors, err);
    case Mode::sign:
      return sign(options, out, err);
    case Mode::display:
      return display(options, trustAnchors, out, err);
    case Mode::none:
      break;
  }
  // misuse has already refused `none`, so this line only gives the function a value to return for
  // it.
  return ExitStatus::usage;
}

}  // namespace varnello::codesign
