// How the transfer library's result codes reach the rest of the installer: as errors of the
// URL-loading domain (platform::urlDomain()), like the platform's own URL-loading system reports
// them, so that classification treats a failed transfer the same way everywhere.
#pragma once

#include <string_view>

#include <curl/curl.h>

#include "platform/error_domains.h"

namespace varnello::download {

// The URL-loading code for a failed transfer. An aborted transfer (the installer's own
// cancellation) is URLError::cancelled; a code without a closer match is URLError::unknown.
platform::URLError urlErrorFor(CURLcode code) noexcept;

// Throws the URL-loading error for `code` as std::system_error; `detail` (the library's own
// description, when it gave one) becomes part of what().
[[noreturn]] void throwTransferError(CURLcode code, std::string_view detail = {});

}  // namespace varnello::download
