// What the application object gets before the window opens: a light style and palette whatever
// the desktop's theme, the installer's own icon, its desktop file name (the bundle identifier) and
// the translations for the user's locale, all from the installer bundle. Main thread, after the
// QApplication exists.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <memory>

#include "platform/bundle.h"

namespace varnello::app {

// The icon's and the translations' places inside the bundle's resources.
inline constexpr const char* kIconResource = "AppIcon.png";
inline constexpr const char* kTranslationsFolder = "translations";
inline constexpr const char* kTranslationsName = "installer";

// Applies the style, the palette and the icon, and installs the translation for `locale` when
// the bundle has one (the returned translator must outlive the window; null when none applies).
std::unique_ptr<QTranslator> setUpApplication(QApplication& application,
                                              const platform::Bundle& bundle,
                                              const QLocale& locale);

}  // namespace varnello::app
