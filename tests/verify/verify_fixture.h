// Manifests and file contents for the verification tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "manifest/bootstrap_failure.h"
#include "manifest/bootstrap_manifest.h"
#include "manifest/manifest_coding.h"
#include "support/manifest_fixture.h"

namespace varnello::testing {

// The shared valid manifest with the package's size, prefix size and digest replaced.
inline BootstrapManifest manifestFor(std::int64_t payloadBytes,
                                     std::optional<std::int64_t> embeddedPackageBytes,
                                     const std::string& payloadSHA256 = std::string(64, '0')) {
  auto manifest = decodeManifest(validManifestJSON().dump());
  manifest.payloadBytes = payloadBytes;
  manifest.embeddedPackageBytes = embeddedPackageBytes;
  manifest.payloadSHA256 = payloadSHA256;
  return manifest;
}

// `size` bytes that differ from one offset to the next and from one `seed` to another, so that a
// byte moved to the wrong place, or taken from the wrong file, shows.
inline std::string patternedBytes(std::int64_t size, std::uint64_t seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (auto& byte : bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// The failure kind that `operation` throws; a test failure when it throws none or something else.
template <class Operation>
std::optional<BootstrapFailure> failureOf(Operation operation) {
  try {
    operation();
  } catch (const std::system_error& error) {
    if (error.code().category() == bootstrapFailureCategory()) {
      return static_cast<BootstrapFailure>(error.code().value());
    }
    ADD_FAILURE() << "threw " << error.code().category().name() << " " << error.code().value();
    return std::nullopt;
  }
  ADD_FAILURE() << "threw nothing";
  return std::nullopt;
}

}  // namespace varnello::testing
