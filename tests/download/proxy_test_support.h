// What the proxy's tests share: an environment of their own, and how the choice, the settings and
// the plan print when an expectation fails.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "download/desktop_proxy_settings.h"
#include "download/proxy_choice.h"
#include "download/proxy_decision.h"

namespace varnello::download {

using TestEnvironment = std::map<std::string, std::string>;

// Reads `environment`, which must outlive the reader.
inline EnvironmentVariable reading(const TestEnvironment& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

inline void PrintTo(const ProxyChoice& choice, std::ostream* out) {
  *out << "{url \"" << choice.url << "\", source \"" << choice.source << "\"}";
}

inline void PrintTo(const DesktopProxySettings& settings, std::ostream* out) {
  *out << "{mode " << static_cast<int>(settings.mode) << ", proxies";
  for (const auto& proxy : settings.proxies) {
    *out << " \"" << proxy << "\"";
  }
  *out << ", PAC \"" << settings.pacURL << "\", exceptions"
       << (settings.exceptionsReversed ? " reversed" : "");
  for (const auto& entry : settings.exceptions) {
    *out << " \"" << entry << "\"";
  }
  *out << ", source \"" << settings.source << "\"}";
}

inline void PrintTo(const ProxyPlan& plan, std::ostream* out) {
  if (plan.choice) {
    PrintTo(*plan.choice, out);
  } else {
    *out << "{PAC \"" << plan.pacURL << "\", source \"" << plan.pacSource << "\"}";
  }
}

}  // namespace varnello::download
