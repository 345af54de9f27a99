/*
 * Each setting is written by a gsettings process of its own, run to its end before the next
 * starts; the first that exits nonzero throws, and the settings before it stay written.
 * DconfService is to be alive before any of this, made with the same environment, so that the
 * writes land with the case's own service.
 */
#include "e2e/desktop_settings.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace varnello::e2e {

using namespace std::chrono_literals;

void gsettings(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
  if (runToEnd("/usr/bin/gsettings", arguments, {.environment = environment}) != 0) {
    throw std::runtime_error("gsettings refused a setting");
  }
}

std::vector<std::string> onDesktop(const std::string& desktop,
                                   std::vector<std::string> environment,
                                   const std::vector<std::vector<std::string>>& settings) {
  for (const auto& setting : settings) {
    std::vector<std::string> arguments = {"set", setting[0], setting[1], setting[2]};
    gsettings(arguments, environment);
  }
  // Moved from only here, after the loop, because every gsettings run above still reads it.
  return platform::withVariable(std::move(environment), "XDG_CURRENT_DESKTOP", desktop);
}

std::vector<std::string> onGnome(std::vector<std::string> environment,
                                 const std::vector<std::vector<std::string>>& settings) {
  return onDesktop("ubuntu:GNOME", std::move(environment), settings);
}

std::vector<std::vector<std::string>> manualProxy(const std::string& proxy) {
  const auto colon = proxy.rfind(':');
  // onDesktop applies these in order, so the mode turns manual only once host and port are in
  // place.
  return {{"org.gnome.system.proxy", "ignore-hosts", "[]"},
          {"org.gnome.system.proxy.https", "host", proxy.substr(0, colon)},
          {"org.gnome.system.proxy.https", "port", proxy.substr(colon + 1)},
          {"org.gnome.system.proxy", "mode", "manual"}};
}

DconfService::DconfService(const std::vector<std::string>& environment)
    : service_("/usr/libexec/dconf-service", {}, {.environment = environment}) {
  // Answers only once the name has an owner, and never starts one.
  const std::vector<std::string> owner = {"call",          "--session",
                                          "--dest",        "org.freedesktop.DBus",
                                          "--object-path", "/org/freedesktop/DBus",
                                          "--method",      "org.freedesktop.DBus.GetNameOwner",
                                          "ca.desrt.dconf"};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (service_.running() && std::chrono::steady_clock::now() < deadline) {
    // Success shows that the name has an owner, not which process it is; hence the pause and the
    // second look at service_. Failure means no owner yet, so the loop asks again until the
    // deadline.
    if (runToEnd("/usr/bin/gdbus", owner, {.environment = environment}) == 0) {
      // The service ends at once when another owns the name.
      std::this_thread::sleep_for(100ms);
      if (service_.running()) {
        return;
      }
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Reached when the service ended or the deadline passed; service_ is already constructed, so its
  // destructor still runs.
  throw std::runtime_error("the case's dconf-service did not take its name on the session bus");
}

}  // namespace varnello::e2e
