// The manifest's JSON form: one object with the nine keys below, in this order.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "manifest/bootstrap_manifest.h"

namespace varnello {

enum class CodingKeys : int {
  version,
  build,
  payloadURL,
  payloadBytes,
  embeddedPackageBytes,
  installedAppCDHash,
  payloadSHA256,
  localTesting,
  allowUnsignedTestPayload,
};

inline constexpr std::array kAllCodingKeys{
    CodingKeys::version,
    CodingKeys::build,
    CodingKeys::payloadURL,
    CodingKeys::payloadBytes,
    CodingKeys::embeddedPackageBytes,
    CodingKeys::installedAppCDHash,
    CodingKeys::payloadSHA256,
    CodingKeys::localTesting,
    CodingKeys::allowUnsignedTestPayload,
};

// The JSON key of `key`: exactly its name.
std::string_view stringValue(CodingKeys key) noexcept;
// The key whose name is exactly `name` (case-sensitive), or nothing.
std::optional<CodingKeys> codingKey(std::string_view name) noexcept;
// Keys have no integer form: there is never a key for an integer.
inline std::optional<CodingKeys> codingKey(int) noexcept {
  return std::nullopt;
}

// Why a manifest could not be decoded. Not a BootstrapFailure: the caller decides what it means.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes one manifest from JSON text. Required keys must be present with a value of the right
// type; the two optional keys may be absent or null; byte counts must be integers within the
// signed 64-bit range; other keys are ignored. Throws DecodingError; validates nothing.
BootstrapManifest decodeManifest(std::string_view json);

// The manifest's JSON text, with absent optionals left out.
std::string encodeManifest(const BootstrapManifest& manifest);

}  // namespace varnello
