// How long a package download may take. The defaults are the installer's own limits; a test
// scales them down to see each one end a transfer.
#pragma once

#include <chrono>

namespace varnello::download {

struct TransferLimits {
  // Setting up the connection: TCP and the TLS handshake. (The platform's URL loading has a
  // 60-second time-out on the request.)
  std::chrono::milliseconds connect = std::chrono::seconds(60);
  // Once the request has gone out, the longest wait for the next byte of the answer, headers or
  // body: how long a dead connection is waited for. (The platform's 30-second "wait for more
  // data" time-out on the session.)
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  // The whole transfer, from the first connection attempt to the last byte.
  std::chrono::milliseconds overall = std::chrono::seconds(7200);

  friend bool operator==(const TransferLimits&, const TransferLimits&) = default;
};

}  // namespace varnello::download
