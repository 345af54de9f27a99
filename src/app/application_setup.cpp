#include "app/application_setup.h"

#include <QIcon>
#include <QStyleFactory>

#include "app/installer_palette.h"

namespace varnello::app {

std::unique_ptr<QTranslator> setUpApplication(QApplication& application,
                                              const platform::Bundle& bundle,
                                              const QLocale& locale) {
  // A style that follows the palette it is given, so no desktop theme can darken the window.
  if (auto* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(style);
  }
  QApplication::setPalette(palette::lightPalette());
  QApplication::setApplicationDisplayName(QString());

  const auto resources = QString::fromStdString(bundle.resourcePath().string());
  application.setWindowIcon(QIcon(resources + QLatin1Char('/') + QLatin1String(kIconResource)));

  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QLatin1String(kTranslationsName), QStringLiteral("_"),
                        resources + QLatin1Char('/') + QLatin1String(kTranslationsFolder))) {
    return nullptr;
  }
  QApplication::installTranslator(translator.get());
  return translator;
}

}  // namespace varnello::app
