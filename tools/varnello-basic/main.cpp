// Varnello Basic: the app that the installer delivers. It shows which version and build is
// running, as its own bundle's Info.plist says.
#include <QApplication>
#include <filesystem>

#include "platform/bundle.h"
#include "version_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varnello Basic"));
  varnello::basic::VersionWindow window(
      varnello::basic::versionText(varnello::platform::Bundle::main().bundlePath()));
  window.show();
  return QApplication::exec();
}
