// Varnello Basic: the app that the installer delivers. It shows which version and build is
// running, as its own bundle's Info.plist says.
#include <QApplication>
#include <filesystem>

#include "app/bundled_plugins.h"
#include "desktop_identity.h"
#include "platform/bundle.h"
#include "platform/standard_streams.h"
#include "version_window.h"

int main(int argc, char** argv) {
  // First: a file opened while a standard stream is missing would take its number.
  if (!varnello::platform::openMissingStandardStreams()) {
    return 1;
  }
  const auto bundle = varnello::platform::Bundle::main().bundlePath();
  varnello::app::BundledPlugins plugins(argc, argv);
  QApplication application(plugins.argc(), plugins.argv());
  QApplication::setApplicationName(QStringLiteral("Varnello Basic"));
  varnello::basic::setUpDesktopIdentity(bundle);
  varnello::basic::VersionWindow window(varnello::basic::versionText(bundle));
  window.show();
  return QApplication::exec();
}
