// nginx on 127.0.0.1, started through scripts/nginx-harness with a certificate authority of its
// own, serving the files of one folder and the failure locations that the harness describes. The
// destructor stops it. Main test thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/test_process.h"

namespace varnello::e2e {

// One line of the access log.
struct ServedRequest {
  std::string method;
  std::string path;
  int status = 0;
  std::int64_t bodyBytes = 0;
};

class NginxServer {
 public:
  // Publishes the files of `root`, with the server's own files in `state`; `rate` limits the
  // answers of "/" (nginx's notation, "0" for no limit). The server's certificate is signed by the
  // authority in `authority` (made there when missing; by default in `state`). Throws
  // std::runtime_error with nginx's error log when it does not start.
  NginxServer(const std::filesystem::path& root,
              const std::filesystem::path& state,
              const std::string& rate = "0",
              const std::filesystem::path& authority = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const { return base_ + std::string(path); }
  // The PEM file of the authority that signed the server's certificate.
  std::filesystem::path authority() const { return authority_ / "ca.pem"; }

  // Every request nginx has finished, in order.
  std::vector<ServedRequest> requests() const;
  // The finished requests for `path`.
  std::vector<ServedRequest> requestsFor(std::string_view path) const;

 private:
  std::filesystem::path state_;
  std::filesystem::path authority_;
  std::string base_;
  std::unique_ptr<TestProcess> harness_;
};

}  // namespace varnello::e2e
