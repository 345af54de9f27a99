/*
 * Combines desktop settings, exceptions and the environment into one choice, in two stages when a
 * PAC file is involved. planProxy() either decides or names the PAC file to run; the caller then
 * passes the file's answer to choiceFromPacFile(), which falls back to the environment.
 */
#include "download/proxy_decision.h"

#include "download/environment_proxy.h"

namespace varnello::download {

using Mode = DesktopProxySettings::Mode;

ProxyPlan planProxy(const std::optional<DesktopProxySettings>& settings,
                    const ProxyTarget& target,
                    const EnvironmentVariable& variable) {
  if (!settings || settings->mode == Mode::none) {
    return {proxyFromEnvironment(target, variable)};
  }
  // Comparing with != flips the test for reversed lists: a named host with exceptionsReversed set
  // gives true != true, so it keeps its proxy. It comes before the mode is looked at, so exempt
  // hosts need no PAC run.
  if (exceptsTarget(settings->exceptions, target) != settings->exceptionsReversed) {
    return {ProxyChoice{"", settings->source}};
  }
  if (settings->mode == Mode::automatic) {
    return {std::nullopt, settings->pacURL, settings->source};
  }
  if (auto choice = firstUsableProxy(settings->proxies, settings->source)) {
    return {std::move(choice)};
  }
  return {proxyFromEnvironment(target, variable)};
}

ProxyChoice choiceFromPacFile(const ProxyPlan& plan,
                              const std::optional<std::vector<std::string>>& answer,
                              const ProxyTarget& target,
                              const EnvironmentVariable& variable) {
  if (answer) {
    if (auto choice = firstUsableProxy(*answer, plan.pacSource)) {
      return *std::move(choice);
    }
  }
  return proxyFromEnvironment(target, variable);
}

}  // namespace varnello::download
