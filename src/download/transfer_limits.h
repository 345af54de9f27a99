// How long a package download may take. The defaults are the installer's own limits; a test
// scales them down to see each one end a transfer.
#pragma once

#include <chrono>

namespace varnello::download {

struct TransferLimits {
  // Setting up the connection: TCP and the TLS handshake. (The platform's URL loading has a
  // 60-second time-out on the request.)
  std::chrono::milliseconds connect = std::chrono::seconds(60);
  // Once connected, the longest stretch in which less than one byte a second arrives on average:
  // how long a dead connection is waited for. Whole seconds, the transfer library's unit. (The
  // platform's 30-second "wait for more data" time-out on the session.)
  std::chrono::seconds stall = std::chrono::seconds(30);
  // The whole transfer, from the first connection attempt to the last byte.
  std::chrono::milliseconds overall = std::chrono::seconds(7200);

  friend bool operator==(const TransferLimits&, const TransferLimits&) = default;
};

}  // namespace varnello::download
