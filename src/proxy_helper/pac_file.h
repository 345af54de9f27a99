// A PAC file's answer, run inside the helper by libproxy through GIO, as GNOME's own PAC service
// (glib-pacrunner) runs it.
#pragma once

#include <ostream>
#include <string_view>

namespace varnello::proxy_helper {

// Sets up the process's environment so that GIO's resolver is libproxy's and libproxy takes the
// PAC file at `pacURL` (an http, https or file URL; WPAD for anything else) as its only
// configuration: no desktop, proxy or exception variable of the caller's counts. Call it first in
// main(), before any thread exists or GIO is used.
void configureForPacFile(std::string_view pacURL);

// Writes the PAC file's answer for `url` to `out`, one proxy a line, best first, as GIO's
// resolvers write them ("http://host:port", "socks5://host:port", "direct://"). False when GIO
// has no libproxy resolver or the lookup fails. Blocks for as long as the script runs.
bool writePacAnswer(std::ostream& out, const char* url);

}  // namespace varnello::proxy_helper
