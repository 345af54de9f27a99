// The desktop's proxy resolver, through GIO. The transfer module, and with it GIO, is loaded
// only after the installer's first frame.
//
// GIO's resolver rather than libproxy's own: on GNOME, libproxy 0.4 read neither the desktop's
// proxy settings nor its PAC file, where GIO's reads both, and elsewhere GIO hands the lookup to
// libproxy anyway. Either costs about 10 ms for the first lookup of a process (loading its
// modules) and well under a millisecond after that; a PAC file takes some 30 ms more.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "download/proxy_lookup.h"

namespace varnello::download {
namespace {

struct ObjectDeleter {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct StringsDeleter {
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
struct ErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};

}  // namespace

std::vector<std::string> askDesktopProxyResolver(const std::string& url, std::stop_token stop) {
  // The default resolver is made once per process and kept. glib-networking provides GNOME's
  // (its settings, a PAC file run by its PAC service) where the desktop is GNOME, and libproxy's
  // elsewhere; without it GIO answers "direct://".
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  const std::unique_ptr<GCancellable, ObjectDeleter> cancellable(g_cancellable_new());
  const std::stop_callback cancel(stop,
                                  [&cancellable] { g_cancellable_cancel(cancellable.get()); });
  GError* error = nullptr;
  const std::unique_ptr<gchar*, StringsDeleter> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), cancellable.get(), &error));
  const std::unique_ptr<GError, ErrorDeleter> failure(error);
  std::vector<std::string> answer;
  if (proxies) {
    for (gchar** proxy = proxies.get(); *proxy != nullptr; ++proxy) {
      answer.emplace_back(*proxy);
    }
  }
  return answer;
}

}  // namespace varnello::download
