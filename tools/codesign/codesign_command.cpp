#include "codesign/codesign_command.h"

#include <optional>
#include <string>
#include <vector>

#include "codesign/bundle_signature.h"
#include "codesign/code_directory.h"
#include "codesign/codesign_error.h"
#include "codesign/requirement.h"
#include "signing/test_identity.h"

namespace varnello::codesign {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: varnello-codesign --verify [--deep] [--strict] [-R=REQUIREMENT] BUNDLE\n"
    "       varnello-codesign --sign (--identity FOLDER | --certificate PEM --key PEM "
    "[--chain PEM]) [--identifier ID] BUNDLE\n"
    "       varnello-codesign --display BUNDLE\n";

enum class Mode { none, verify, sign, display };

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

struct UsageError {
  std::string message;
};

// Reads the command line; a value that follows its option is taken as data, whatever it reads.
Options parseArguments(std::span<const std::string_view> arguments) {
  Options options;
  auto setMode = [&](Mode mode) {
    if (options.mode != Mode::none) {
      throw UsageError{"give exactly one of --verify, --sign and --display"};
    }
    options.mode = mode;
  };
  auto value = [&](std::size_t& i, std::string_view option) {
    if (i + 1 >= arguments.size()) {
      throw UsageError{std::string(option) + " needs a value"};
    }
    return std::string(arguments[++i]);
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (optionsEnded || argument.empty() || argument.front() != '-') {
      if (options.bundle) {
        throw UsageError{"give exactly one bundle"};
      }
      options.bundle = fs::path(std::string(argument));
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--verify") {
      setMode(Mode::verify);
    } else if (argument == "--sign") {
      setMode(Mode::sign);
    } else if (argument == "--display") {
      setMode(Mode::display);
    } else if (argument == "--deep" || argument == "--strict") {
      // Verification is always deep and strict.
    } else if (argument.starts_with("-R=")) {
      options.requirement = std::string(argument.substr(3));
    } else if (argument == "-R") {
      options.requirement = value(i, argument);
    } else if (argument == "--identity") {
      options.identityFolder = value(i, argument);
    } else if (argument == "--certificate") {
      options.certificate = value(i, argument);
    } else if (argument == "--key") {
      options.key = value(i, argument);
    } else if (argument == "--chain") {
      options.chain = value(i, argument);
    } else if (argument == "--identifier") {
      options.identifier = value(i, argument);
    } else {
      throw UsageError{"unknown option " + escapedText(argument)};
    }
  }
  if (options.mode == Mode::none) {
    throw UsageError{"give one of --verify, --sign and --display"};
  }
  if (!options.bundle) {
    throw UsageError{"give the bundle to work on"};
  }
  const bool signingOptions = options.identityFolder || options.certificate || options.key ||
                              options.chain || options.identifier;
  if (options.mode != Mode::sign && signingOptions) {
    throw UsageError{"identity options belong to --sign"};
  }
  if (options.mode != Mode::verify && options.requirement) {
    throw UsageError{"-R belongs to --verify"};
  }
  if (options.mode == Mode::sign &&
      !(options.identityFolder ? !options.certificate && !options.key && !options.chain
                               : options.certificate && options.key)) {
    throw UsageError{"--sign needs --identity, or --certificate and --key"};
  }
  return options;
}

std::string bundleName(const Options& options) {
  return escapedText(options.bundle->native());
}

ExitStatus verify(const Options& options, const signing::TrustAnchors& anchors, std::ostream& err) {
  std::optional<Requirement> requirement;
  if (options.requirement) {
    try {
      requirement = Requirement::parse(*options.requirement);
    } catch (const std::system_error& error) {
      err << error.what() << "\n";
      return ExitStatus::requirementMalformed;
    }
  }
  const auto verdict = verifyBundle(*options.bundle, anchors);
  if (verdict.error) {
    err << bundleName(options) << ": invalid signature: " << verdict.diagnosis << "\n";
    return ExitStatus::invalidSignature;
  }
  const auto& description = *verdict.description;
  if (requirement && !requirement->isSatisfiedBy({.identifier = description.identifier,
                                                  .anchored = description.signature.status ==
                                                              signing::SignatureStatus::valid,
                                                  .chain = description.signature.chain,
                                                  .cdhash = description.cdhash})) {
    err << bundleName(options) << ": valid on disk, but does not satisfy its requirement"
        << (description.signature.status == signing::SignatureStatus::valid
                ? ""
                : " (the chain does not reach a trusted anchor)")
        << "\n";
    return ExitStatus::requirementUnsatisfied;
  }
  return ExitStatus::success;
}

ExitStatus sign(const Options& options, std::ostream& out, std::ostream& err) {
  try {
    const auto identity = options.identityFolder
                              ? signing::loadApplicationIdentity(*options.identityFolder)
                              : signing::loadSigningIdentity(*options.certificate, *options.key,
                                                             options.chain.value_or(fs::path()));
    out << signBundle(*options.bundle, identity, options.identifier) << "\n";
    return ExitStatus::success;
  } catch (const std::system_error& error) {
    err << bundleName(options) << ": cannot sign: " << error.what() << "\n";
    return ExitStatus::signingFailed;
  }
}

ExitStatus display(const Options& options,
                   const signing::TrustAnchors& anchors,
                   std::ostream& out,
                   std::ostream& err) {
  try {
    const auto description = readSignature(*options.bundle, anchors);
    out << "Identifier=" << escapedText(description.identifier) << "\n";
    out << "CDHash=" << description.cdhash << "\n";
    const auto& chain = description.signature.chain;
    out << "TeamIdentifier="
        << (chain.empty() ? std::string("not set") : escapedText(chain.front().organisationalUnit))
        << "\n";
    for (const auto& certificate : chain) {
      out << "Authority=" << escapedText(certificate.commonName) << "\n";
    }
    return ExitStatus::success;
  } catch (const std::system_error& error) {
    err << bundleName(options) << ": " << error.what() << "\n";
    return ExitStatus::invalidSignature;
  }
}

}  // namespace

ExitStatus runCodesign(std::span<const std::string_view> arguments,
                       const signing::TrustAnchors& trustAnchors,
                       std::ostream& out,
                       std::ostream& err) {
  Options options;
  try {
    options = parseArguments(arguments);
  } catch (const UsageError& error) {
    err << "varnello-codesign: " << error.message << "\n" << kUsage;
    return ExitStatus::usage;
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
  return ExitStatus::usage;
}

}  // namespace varnello::codesign
