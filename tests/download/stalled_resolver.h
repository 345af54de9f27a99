// A name server that never answers, for tests and benchmarks of a download whose host-name lookup
// stalls. The process moves into a private network and mount namespace of its own, where
// /etc/resolv.conf names 127.0.0.1 with the longest time-outs the system's resolver accepts and
// where a silent UDP socket listens on 127.0.0.1:53. The machine's own network and files are not
// touched; the namespaces end with the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace varnello::testing {

// A host name that only the name server can know: it is in no hosts file.
inline constexpr const char* kStalledHostName = "package.varnello.test";

// Moves the calling process into the private namespaces. Call it from main() or a test
// environment while the process has no other thread (the namespaces of a thread are handed only
// to the threads it starts). Returns why it could not, when the system refuses; the process is
// then unchanged. Later calls return the first call's answer.
std::optional<std::string> enterPrivateNetwork();

// The silent name server on 127.0.0.1:53 inside the private network.
class StalledNameServer {
 public:
  // Throws std::system_error when the socket cannot be bound.
  StalledNameServer();
  // Answers every query so far and those arriving for a short while yet with "no such name", so
  // that lookups still waiting end at once, then closes the socket.
  ~StalledNameServer();
  StalledNameServer(const StalledNameServer&) = delete;
  StalledNameServer& operator=(const StalledNameServer&) = delete;

  // The number of queries received so far; it reads what has arrived without waiting.
  std::size_t queries();

 private:
  struct Query {
    std::vector<unsigned char> bytes;
    sockaddr_storage from;
    socklen_t fromLength;
  };
  void receivePending();
  void answer(const Query& query) const;

  platform::UniqueFd socket_;
  std::vector<Query> received_;
};

}  // namespace varnello::testing
