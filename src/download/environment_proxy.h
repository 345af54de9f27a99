// The proxy that the environment's variables name for an HTTPS download, read as the transfer
// library (curl) reads them.
#pragma once

#include "download/proxy_choice.h"
#include "download/proxy_exceptions.h"

namespace varnello::download {

// The proxy for `target` from the variables that curl reads for an HTTPS URL, in its order:
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY (http_proxy serves plain HTTP alone). The first
// that is set and not empty decides, usable or not (an unusable one means no proxy, as the
// library then has none either), named by its name. Then no_proxy (or, when that is not set,
// NO_PROXY) may exempt the target (exceptsTarget()), which is then reached directly with the
// variable's name as the source. `variable` is called on the calling thread.
ProxyChoice proxyFromEnvironment(const ProxyTarget& target, const EnvironmentVariable& variable);

}  // namespace varnello::download
