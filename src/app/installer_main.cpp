#include "app/installer_main.h"

#include <QApplication>
#include <QLocale>

#include "app/application_setup.h"
#include "app/qt_main_queue.h"
#include "app/window_session.h"
#include "download/built_in_authorities.h"

namespace varnello::app {

int runInstaller(int argc,
                 char* argv[],
                 const platform::Bundle& bundle,
                 const std::function<void(QWidget& window)>& opened) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  const auto translator = setUpApplication(application, bundle, QLocale::system());

  auto queue = std::make_shared<QtMainQueue>();
  const auto reduceMotion = ReduceMotion::desktop();
  BootstrapModel::Dependencies dependencies{
      .queue = queue,
      .bundle = bundle,
      .host = platform::HostEnvironment::system(bundle.bundlePath()),
      .builtInCertificateAuthorities = download::builtInCertificateAuthorities()};
  return runInstallerWindow(std::move(dependencies),
                            {.reduceMotion = reduceMotion.get(), .icon = application.windowIcon()},
                            *queue, opened);
}

}  // namespace varnello::app
