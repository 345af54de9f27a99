// The lookup of the proxy that serves a download, off the transfer's connection and within its
// connect limit: the one way in which the installer and the release check find it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/proxy_choice.h"

namespace varnello::download {

// Where a lookup finds what decides.
struct ProxyLookupOptions {
  // The proxy helper (the installer bundle's Contents/Helpers/varnello-proxy), which reads
  // GNOME's settings and runs PAC files; empty: neither is read, so that the environment
  // decides where they would.
  std::filesystem::path helper;
  // The environment that names the desktop, its home and the proxy variables, and that the
  // helper runs with, as "NAME=value" entries; nothing: the process's own
  // (platform::currentEnvironment()).
  std::optional<std::vector<std::string>> environment;
};

// One lookup of the proxy for the HTTPS URL of one download.
class ProxyLookup {
 public:
  // Nothing is looked up yet.
  ProxyLookup(std::string url, ProxyLookupOptions options);
  ProxyLookup(const ProxyLookup&) = delete;
  ProxyLookup& operator=(const ProxyLookup&) = delete;

  // Finds the proxy within `limit` and returns the choice: the desktop's settings, where its
  // desktop keeps them (proxySettingsStoreOf(); GNOME's read by the helper, Plasma's from its
  // file), and a PAC file that they name, run by the helper, decide as planProxy() and
  // choiceFromPacFile() say; the environment's variables where there are none. Settings that
  // cannot be read, and a helper that fails, leave the choice to the environment. Throws
  // URLError::timedOut when the helper has not answered by `limit` and URLError::cancelled once
  // interrupt() has been called (also before); the helper has been ended either way. Called
  // once, on a thread that outlives the call (the helper ends with it).
  ProxyChoice run(std::chrono::milliseconds limit);

  // Ends run() with URLError::cancelled, at once, the helper included. Any thread; sticky.
  void interrupt() noexcept;

 private:
  const std::string url_;
  const ProxyLookupOptions options_;
  std::stop_source stop_;
};

}  // namespace varnello::download
