// squid on 127.0.0.1 as a forward proxy of the test's own: its configuration, logs and state in
// one folder, no cache, and every request logged with its headers. Started as the caller, or, as
// root (which squid refuses to remain), as an unprivileged user of a user namespace of its own
// that still owns the test's folders. The destructor stops it. Main test thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/test_process.h"

namespace varnello::e2e {

// One line of squid's access log.
struct ProxiedRequest {
  std::string method;  // CONNECT for a tunnel
  std::string target;  // host:port of a tunnel
  int status = 0;      // squid's answer: 200 for a tunnel it opened, 407 when it asked for a login
  std::string requestHeaders;  // as squid logs them, "Name: value\r\n" each
};

class SquidProxy {
 public:
  // Starts squid with its files in `state` (made when missing). With `asksForCredentials` it
  // answers 407 to a request without a login and accepts any login it is given. Throws
  // std::runtime_error with squid's log when it does not start.
  explicit SquidProxy(const std::filesystem::path& state, bool asksForCredentials = false);
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  // "127.0.0.1:<port>".
  const std::string& address() const noexcept { return address_; }
  int port() const noexcept { return port_; }
  // Every request squid has finished, in order.
  std::vector<ProxiedRequest> requests() const;

 private:
  std::filesystem::path state_;
  int port_ = 0;
  std::string address_;
  std::unique_ptr<TestProcess> holder_;  // as root: the process that holds squid's namespace
  std::unique_ptr<TestProcess> squid_;
};

}  // namespace varnello::e2e
