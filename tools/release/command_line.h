// The options that name a signing identity, shared by `sign-app` and `package`: a test identity
// folder, or a certificate, its key and its chain as PEM files.
#pragma once

#include <filesystem>
#include <optional>

#include <CLI/App.hpp>

#include "signing/signing_identity.h"

namespace varnello::release {

struct SignerOptions {
  std::optional<std::filesystem::path> identityFolder;
  std::optional<std::filesystem::path> certificate;
  std::optional<std::filesystem::path> key;
  std::optional<std::filesystem::path> chain;
};

// Which of a test identity folder's two identities signs.
enum class SignerRole { application, installer };

// Adds --identity, --certificate, --key and --chain to `command`, filling `options`.
void addSignerOptions(CLI::App& command, SignerOptions& options, SignerRole role);

// What is wrong with the options given, or nothing: exactly --identity, or --certificate with
// --key (and --chain at will).
std::optional<std::string> signerMisuse(const SignerOptions& options);

// The identity the options name. Throws SigningError (files unreadable, malformed, key of
// another certificate). Blocks.
signing::SigningIdentity loadSigner(const SignerOptions& options, SignerRole role);

}  // namespace varnello::release
