// A valid manifest in JSON form; tests vary it key by key.
#pragma once

#include <nlohmann/json.hpp>

namespace varnello::testing {

inline nlohmann::json validManifestJSON() {
  return {
      {"version", "2.4.1"},
      {"build", "2410"},
      {"payloadURL", "https://downloads.example.com/varnello/2.4.1/Varnello.pkg"},
      {"payloadBytes", 52400000},
      {"installedAppCDHash", "0123456789abcdef0123456789ABCDEF01234567"},
      {"payloadSHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"localTesting", false},
      {"allowUnsignedTestPayload", false},
  };
}

}  // namespace varnello::testing
