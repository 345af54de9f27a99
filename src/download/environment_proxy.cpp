/*
 * Finds the deciding proxy variable, has usableProxy() check its value and only then reads the
 * exemption list, so an exemption is reported only where a usable proxy would otherwise have
 * served.
 */
#include "download/environment_proxy.h"

#include <array>
#include <utility>

namespace varnello::download {
namespace {

constexpr std::array<const char*, 4> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                        "ALL_PROXY"};

}  // namespace

ProxyChoice proxyFromEnvironment(const ProxyTarget& target, const EnvironmentVariable& variable) {
  for (const char* name : kProxyVariables) {
    const char* value = variable(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    auto proxy = usableProxy(value);
    if (!proxy) {
      return {};
    }
    for (const char* exempting : {"no_proxy", "NO_PROXY"}) {
      if (const char* list = variable(exempting)) {
        if (exceptsTarget(exceptionEntries(list), target)) {
          return {"", exempting};
        }
        // A list that is set ends the search even when it is empty, so an empty no_proxy hides
        // NO_PROXY.
        break;
      }
    }
    return {std::move(*proxy), name};
  }
  return {};
}

}  // namespace varnello::download
