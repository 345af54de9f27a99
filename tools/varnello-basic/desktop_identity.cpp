#include "desktop_identity.h"

#include <QGuiApplication>
#include <QIcon>

#include "platform/info_dictionary.h"

namespace varnello::basic {

void setUpDesktopIdentity(const std::filesystem::path& bundle) {
  const auto strings =
      platform::readInfoStrings(bundle, {"CFBundleIdentifier", "CFBundleIconFile"});
  if (!strings) {
    return;
  }
  // On Wayland this is the app id that task switchers look the icon up by.
  if (const auto identifier = platform::infoString(*strings, "CFBundleIdentifier")) {
    QGuiApplication::setDesktopFileName(QString::fromStdString(*identifier));
  }
  const auto icon = platform::infoString(*strings, "CFBundleIconFile");
  if (icon && platform::isPlainFileName(*icon)) {
    const auto path = bundle / "Contents" / "Resources" / *icon;
    QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(path.string())));
  }
}

}  // namespace varnello::basic
