// Asking the server of a release once more what it answers, to say why a download failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "download/proxy_choice.h"

namespace varnello::release {

// The status of the server's answer and the size it announces (none without a length).
struct ServerAnswer {
  long status = 0;
  std::optional<std::int64_t> bytes;
};

// The answer to the download's own GET of `url`, under the download's transfer policy and with
// `certificateAuthorities` (a PEM file) and `builtInCertificateAuthorities` (PEM text) trusted
// besides the system's and `userAgent` sent, through `proxy`, ended at the first byte of the
// body; nothing when no answer came (no connection, TLS refused). Blocks; any thread, once the
// transfer library is set up.
std::optional<ServerAnswer> askServer(
    const std::string& url,
    const std::optional<std::filesystem::path>& certificateAuthorities,
    std::string_view builtInCertificateAuthorities,
    const std::string& userAgent,
    const download::ProxyChoice& proxy);

}  // namespace varnello::release
