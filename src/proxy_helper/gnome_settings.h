// GNOME's proxy settings as the helper writes them out for the download to decide with
// (download/gnome_proxy_settings.h reads them).
#pragma once

#include <ostream>

namespace varnello::proxy_helper {

// Writes the keys of org.gnome.system.proxy that the download decides with to `out`, one a line
// as "KEY VALUE" (an entry of ignore-hosts a line; http.host for the key host of the child
// schema http, and so on); nothing when the schemas are not installed. Credentials are never
// read. A value with a control character in it is left out: no host or URL holds one.
void writeGnomeProxySettings(std::ostream& out);

}  // namespace varnello::proxy_helper
