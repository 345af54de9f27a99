// A real HTTPS server on 127.0.0.1 inside the test process, on a port of its own. Tests add
// handlers for paths at any time; every request is recorded with its headers, so a test can tell
// what reached the server and what never did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "download/test_certificates.h"

namespace varnello::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts serving with `identity` on a free port of 127.0.0.1. Throws std::runtime_error.
  // With `newestTLSVersion` (TLS1_1_VERSION, say) the server offers TLS 1.0 up to that version
  // and nothing newer, with the legacy algorithms those versions need.
  explicit HttpsTestServer(const ServerIdentity& identity, int newestTLSVersion = 0);
  // Opens the gate, stops serving and waits for the server's threads.
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const noexcept { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  // Answers GET `path` with `handler`, on one of the server's threads. Unknown paths get 404.
  void on(const std::string& path, Handler handler);

  // Every request so far, in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> requestedPaths() const;

  // Answers GET `path` with a body announced as `size` bytes, of which the first `sent` (none: the
  // headers alone) arrive and then nothing until openGate() is called or the server stops: a dead
  // connection.
  void onStalled(const std::string& path, std::size_t size, std::size_t sent);
  // Takes GET `path` and answers nothing until openGate() is called or the server stops.
  void onUnanswered(const std::string& path);
  // When the last stall of those two began: the last byte before it was handed to the connection,
  // or the request was read.
  std::chrono::steady_clock::time_point lastStallBegan() const;

  // Blocks a handler (or a body being sent) until openGate() is called or the server stops.
  void waitAtGate();
  void openGate();

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);
  // Notes the stall's start, then waits at the gate.
  void stallHere();

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable gateChanged_;
  std::map<std::string, Handler> handlers_;           // guarded by mutex_
  std::vector<RecordedRequest> requests_;             // guarded by mutex_
  bool gateOpen_ = false;                             // guarded by mutex_
  std::chrono::steady_clock::time_point stallBegan_;  // guarded by mutex_
};

// A content provider for a response of known length: it sends the bytes of patternBytes() in
// pieces of at most `piece` bytes.
httplib::ContentProvider patternProvider(std::size_t piece = 64 * 1024);

// `size` bytes of a repeating pattern, starting at `offset` into it.
std::string patternBytes(std::size_t size, std::size_t offset = 0);

}  // namespace varnello::testing
