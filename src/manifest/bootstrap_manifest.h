// The release that this installer delivers, as its bundled manifest describes it. A plain
// immutable value: every stage gets a copy and validates it again before acting on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/url.h"

namespace varnello {

struct BootstrapManifest {
  std::string version;                               // the app's marketing version
  std::string build;                                 // the app's build number
  platform::URL payloadURL;                          // where the package (or its tail) is
  std::int64_t payloadBytes = 0;                     // size of the complete package
  std::optional<std::int64_t> embeddedPackageBytes;  // leading bytes the installer carries
  std::optional<std::string> installedAppCDHash;     // code-directory hash of the app, 40 hex
  std::string payloadSHA256;                         // digest of the complete package, 64 hex
  bool localTesting = false;                         // reserved for test builds; must be false
  bool allowUnsignedTestPayload = false;             // reserved for test builds; must be false

  // Throws BootstrapFailure::configuration at the first rule the manifest breaks. Reads nothing
  // but the record; any thread.
  void validate() const;

  // The number of bytes that the download fetches: the package less its embedded prefix.
  std::int64_t downloadBytes() const noexcept {
    return payloadBytes - embeddedPackageBytes.value_or(0);
  }
};

}  // namespace varnello
