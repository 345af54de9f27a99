// The User-Agent that a download sends, in the form the system's URL loading gives every request
// of an app: the app's bundle name and version, then the platform, as in
// "Install%20Varnello%20Basic/1.0 (Linux x86_64)".
#pragma once

#include <string>
#include <string_view>

#include "platform/bundle.h"

namespace varnello::download {

// "<name>/<version> (<platform>)", or "<name> (<platform>)" without a version. Every byte of the
// three parts but letters, digits and "-._~" (and the platform's spaces) is percent-encoded ("%20"
// for a space), so the value is one well-formed header line whatever the parts hold. Never throws
// but for memory.
std::string userAgent(std::string_view name, std::string_view version, std::string_view platform);

// The running kernel's name and machine, "Linux x86_64"; "Linux" when it cannot be asked.
std::string platformDescription();

// The User-Agent of downloads for the app in `bundle`: its name (CFBundleName, else
// CFBundleExecutable, else the bundle folder's name without its extension) and CFBundleVersion
// from its Info.plist, and this platform. Reads the property list: blocks briefly; any thread.
// Never throws but for memory.
std::string userAgentFor(const platform::Bundle& bundle);

}  // namespace varnello::download
