// One run of the proxy helper (Contents/Helpers/varnello-proxy), the program that reads GNOME's
// proxy settings and runs PAC files for the download. What it runs (GIO, libproxy, a PAC file's
// script) may take any time, and so it runs in a process of its own that is ended at the lookup's
// limit or its cancellation: nothing of it is left running or holding a thread of the caller's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace varnello::download {

// The most that the helper may write; a real answer is a few hundred bytes.
inline constexpr std::size_t kProxyHelperOutputLimit = 64 * 1024;

// Runs `helper` with `arguments` and `environment` (no shell is involved) and returns what it
// wrote to its standard output, once it has ended with status 0. Nothing when `helper` is empty
// or cannot be started, when it ends otherwise, or writes more than kProxyHelperOutputLimit.
// Throws URLError::timedOut when it has not ended by `deadline` and URLError::cancelled once
// `stop` is requested (also before); either way it has been ended (SIGTERM, then SIGKILL to its
// process group) and reaped by then. Blocks; the helper ends with the calling thread
// (platform::ChildProcess), so call it where the thread outlives the call.
std::optional<std::string> askProxyHelper(const std::filesystem::path& helper,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          std::chrono::steady_clock::time_point deadline,
                                          std::stop_token stop);

}  // namespace varnello::download
