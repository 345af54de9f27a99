// The lookup of the proxy that serves a download, asked of the desktop's proxy resolver off the
// transfer's connection and within its connect limit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "download/proxy_choice.h"

namespace varnello::download {

// Answers which proxies serve `url`, best first, as GIO's proxy resolvers do ("direct://" for
// none, "http://host:port", "socks5://host:port", ...); empty when the resolver fails. Blocks;
// should end early once `stop` is requested, but may not.
using ProxyResolver =
    std::function<std::vector<std::string>(const std::string& url, std::stop_token stop)>;

// The desktop's resolver: GIO's default one, which reads GNOME's proxy settings (with its PAC
// file) on GNOME and the environment through libproxy elsewhere. Any thread.
std::vector<std::string> askDesktopProxyResolver(const std::string& url, std::stop_token stop);

// One lookup of the proxy for one download. The resolver runs on a thread of its own, so that
// one that does not return (a PAC script that never ends, a settings service that never answers)
// holds neither the download's time limit nor its cancellation: the thread is then abandoned,
// asked to stop, and ends whenever the resolver returns, holding nothing of the download.
class ProxyLookup {
 public:
  // Nothing is looked up yet. An empty `resolver` is askDesktopProxyResolver.
  ProxyLookup(std::string url, ProxyResolver resolver);
  ~ProxyLookup();
  ProxyLookup(const ProxyLookup&) = delete;
  ProxyLookup& operator=(const ProxyLookup&) = delete;

  // Runs the lookup and waits for it at most `limit`, then chooses the proxy (chooseProxy(), with
  // the process's environment). Throws URLError::timedOut when the resolver has not answered by
  // then, URLError::cancelled once interrupt() has been called (also before). Called once, on one
  // thread.
  ProxyChoice run(std::chrono::milliseconds limit);

  // Ends run() with URLError::cancelled, at once. Any thread; sticky.
  void interrupt() noexcept;

 private:
  struct State;

  const std::string url_;
  const ProxyResolver resolver_;
  const std::shared_ptr<State> state_;  // shared with the resolver's thread
};

}  // namespace varnello::download
