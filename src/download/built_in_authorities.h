// The certificate authorities compiled into the installer
// (VARNELLO_DOWNLOAD_CERTIFICATE_AUTHORITIES) and trusted for the download besides the system's
// store: a demo's own server authority, never a path read at run time. Defined by the generated
// library varnello_download_authorities.
#pragma once

#include <string_view>

namespace varnello::download {

// PEM text of the authorities; empty for none. Static storage, any thread.
std::string_view builtInCertificateAuthorities();

}  // namespace varnello::download
