/*
 * Finds the proxy for one URL by reading the desktop's settings, planning from them and, if the
 * plan calls for it, running a PAC file through the helper. run() takes one snapshot of the
 * environment and one deadline, and each step uses them. A cancellation surfaces as an exception,
 * either from the helper run or from the checks between steps. Settings that cannot be had leave
 * the decision to the environment.
 */
#include "download/proxy_lookup.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "download/gnome_proxy_settings.h"
#include "download/plasma_proxy_settings.h"
#include "download/proxy_decision.h"
#include "download/proxy_helper_run.h"
#include "platform/error_domains.h"
#include "platform/process.h"
#include "platform/url.h"

namespace varnello::download {
namespace {

using platform::URLError;

// The helper's answer for a PAC file: its entries, one a line.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // A last line without a line feed still counts, and empty lines are dropped.
    const auto end = text.find('\n');
    if (const auto line = text.substr(0, end); !line.empty()) {
      lines.emplace_back(line);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

void checkInterrupted(const std::stop_source& stop) {
  if (stop.stop_requested()) {
    throw std::system_error(URLError::cancelled, "the proxy lookup was cancelled");
  }
}

}  // namespace

ProxyLookup::ProxyLookup(std::string url, ProxyLookupOptions options)
    : url_(std::move(url)), options_(std::move(options)) {}

ProxyChoice ProxyLookup::run(std::chrono::milliseconds limit) {
  // One deadline covers both helper runs: with a limit of 10 seconds, a settings query that takes
  // 4 leaves 6 for the PAC file.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  checkInterrupted(stop_);
  const auto environment = options_.environment.value_or(platform::currentEnvironment());
  // The pointers it returns point into `environment`, so they hold until run() returns.
  const EnvironmentVariable variable = [&environment](const char* name) -> const char* {
    const auto length = std::strlen(name);
    for (const auto& entry : environment) {
      // The '=' must follow the name directly: for "no_proxy" it is expected at index 8, where
      // "no_proxy_x=1" has '_'. The size test comes first to keep that index in range.
      if (entry.size() > length && entry[length] == '=' && entry.compare(0, length, name) == 0) {
        return entry.c_str() + length + 1;
      }
    }
    return nullptr;
  };
  const auto url = platform::URL::parse(url_);
  const auto target = url ? proxyTargetOf(*url) : std::nullopt;
  if (!target) {
    // Without a host there is nothing to look up: the choice names neither a proxy nor a source.
    return {};
  }

  // Stays empty when the store has nothing readable, which planProxy() takes as a desktop without
  // settings. A timeout of the helper is thrown instead and ends the lookup.
  std::optional<DesktopProxySettings> settings;
  switch (proxySettingsStoreOf(variable)) {
    case ProxySettingsStore::gnome:
      if (const auto written = askProxyHelper(options_.helper, {"gnome"}, environment, deadline,
                                              stop_.get_token())) {
        settings = gnomeProxySettings(*written);
      }
      break;
    case ProxySettingsStore::plasma:
      if (const auto file = readPlasmaProxyFile(variable)) {
        settings = plasmaProxySettings(*file, variable);
      }
      break;
    case ProxySettingsStore::environment:
      break;
  }
  const auto plan = planProxy(settings, *target, variable);
  if (plan.choice) {
    // The Plasma and environment branches do not watch the stop token, so a cancellation during
    // them is noticed here.
    checkInterrupted(stop_);
    return *plan.choice;
  }
  // A PAC URL that the helper does not take as one (http, https or file) makes it ask WPAD.
  const std::vector<std::string> arguments = {"pac", plan.pacURL.empty() ? "wpad://" : plan.pacURL,
                                              url_};
  std::optional<std::vector<std::string>> answer;
  if (const auto written =
          askProxyHelper(options_.helper, arguments, environment, deadline, stop_.get_token())) {
    answer = linesOf(*written);
  }
  // Catches a stop that came after the helper's output had ended, which askProxyHelper() does not
  // report.
  checkInterrupted(stop_);
  return choiceFromPacFile(plan, answer, *target, variable);
}

void ProxyLookup::interrupt() noexcept {
  // Wakes a helper run in progress through its token. The request stays set, so a later run() on
  // this object throws at its first check.
  stop_.request_stop();
}

}  // namespace varnello::download
