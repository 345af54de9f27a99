// The window tests run on Qt's offscreen platform inside one application object, with the light
// style and palette the installer uses.
#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include "app/installer_palette.h"
#include "download/transfer_library.h"

int main(int argc, char* argv[]) {
  varnello::download::initializeTransferLibrary();
  // GLib's in-memory settings: the reduce-motion test writes the desktop's key.
  qputenv("GSETTINGS_BACKEND", "memory");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(varnello::app::palette::lightPalette());
  return RUN_ALL_TESTS();
}
