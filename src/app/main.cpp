// The installer's entry point: one window, run on Qt's event loop until it closes.
#include <QApplication>
#include <QLocale>

#include "app/application_setup.h"
#include "app/bootstrap_window.h"
#include "app/qt_main_queue.h"
#include "build_identity.h"
#include "download/transfer_library.h"

int main(int argc, char* argv[]) {
  using namespace varnello;
  // Its global set-up must happen before any thread exists, Qt's included.
  download::initializeTransferLibrary();

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  const auto bundle = platform::Bundle::main();
  const auto translator = app::setUpApplication(application, bundle, QLocale::system());

  auto queue = std::make_shared<app::QtMainQueue>();
  const auto reduceMotion = app::ReduceMotion::desktop();
  BootstrapModel::Dependencies dependencies{.queue = queue, .bundle = bundle};
  if (!build::kDownloadCertificateAuthorities.empty()) {
    dependencies.additionalCertificateAuthorities = build::kDownloadCertificateAuthorities;
  }
  int status = 0;
  {
    app::BootstrapWindow window(std::move(dependencies), {.reduceMotion = reduceMotion.get(),
                                                          .icon = application.windowIcon()});
    window.show();
    status = QApplication::exec();
  }
  queue->close();
  return status;
}
