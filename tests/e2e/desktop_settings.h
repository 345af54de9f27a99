// GNOME's settings as a case of the end-to-end suites sets them: through gsettings, kept by a
// settings service (dconf) of the case's own on the session bus. Main test thread only.
#pragma once

#include <string>
#include <vector>

#include "e2e/test_process.h"

namespace varnello::e2e {

// Runs gsettings with `arguments` ("set", schema, key, value...). Throws std::runtime_error when
// it refuses.
void gsettings(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);

// Applies GNOME's `settings` (schema, key, value each) and returns `environment` as a session of
// the desktop that XDG_CURRENT_DESKTOP calls `desktop` has it.
std::vector<std::string> onDesktop(const std::string& desktop,
                                   std::vector<std::string> environment,
                                   const std::vector<std::vector<std::string>>& settings);

// The same in a GNOME session.
std::vector<std::string> onGnome(std::vector<std::string> environment,
                                 const std::vector<std::vector<std::string>>& settings);

// GNOME's settings for `proxy` ("host:port") as its one HTTPS proxy; GNOME's default exempts
// loopback, so these exempt nothing.
std::vector<std::vector<std::string>> manualProxy(const std::string& proxy);

// The settings service of a case: started by the case, so that it writes into the home that
// `environment` names. One the session bus started itself would live where the bus does, and
// write where the case's programs never read. The destructor stops it.
class DconfService {
 public:
  // Returns once the service owns its name on the session bus of `environment`. Throws
  // std::runtime_error when it does not.
  explicit DconfService(const std::vector<std::string>& environment);

 private:
  TestProcess service_;
};

}  // namespace varnello::e2e
