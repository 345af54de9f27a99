// Process-wide set-up of every download test executable, made before any test starts a thread:
// the transfer library is initialised while variables are set that a download must ignore, so
// every download test runs with them.
#pragma once

#include <filesystem>
#include <string>

namespace varnello::testing {

// The file that SSLKEYLOGFILE names, in a folder of its own; nothing may ever write it.
const std::filesystem::path& keyLogFile();

// The proxy that http_proxy, https_proxy, all_proxy and their upper-case forms name: a port of
// 127.0.0.1 that refuses every connection for as long as the tests run. NO_PROXY is unset.
const std::string& proxyURL();

}  // namespace varnello::testing
