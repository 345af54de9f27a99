#include "app/installer_main.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>

#include "app/application_setup.h"
#include "app/first_frame.h"
#include "app/font_warm_up.h"
#include "app/qt_main_queue.h"
#include "app/transfer_loading.h"
#include "app/window_session.h"
#include "download/built_in_authorities.h"

namespace varnello::app {
namespace {

// A window that never paints (never shown on the screen, say) must not hold the download or the
// sweep back.
constexpr std::chrono::seconds kLatestAfterFrame{1};

}  // namespace

int runInstaller(int argc,
                 char* argv[],
                 const platform::Bundle& bundle,
                 const std::function<void(QWidget& window)>& opened) {
  const FontWarmUp fonts;
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  // Decoding the icon takes a couple of milliseconds that the window's construction and layout
  // need not wait for: the view takes the image over when it first paints. The window system gets
  // the icon only after that frame.
  const std::shared_future<QImage> iconImage = std::async(
      std::launch::async | std::launch::deferred, [&bundle] { return installerIconImage(bundle); });
  const auto translator =
      setUpApplication(application, bundle, QLocale::system(), WindowIcon::leftForLater);

  auto queue = std::make_shared<QtMainQueue>();
  const auto transfer =
      std::make_shared<TransferLoader>(bundle.bundlePath() / VARNELLO_TRANSFER_MODULE);
  const auto reduceMotion = DesktopReduceMotion::create();
  BootstrapModel::Dependencies dependencies{
      .queue = queue,
      .bundle = bundle,
      .host = platform::HostEnvironment::system(bundle.bundlePath()),
      .builtInCertificateAuthorities = download::builtInCertificateAuthorities(),
      .transfer = TransferLoader::source(transfer)};
  return runInstallerWindow(
      std::move(dependencies), {.reduceMotion = reduceMotion.get(), .iconBeingRead = iconImage},
      *queue, [&iconImage, &opened, &transfer, &reduceMotion](QWidget& window) {
        // Loading libraries beside the first frame would hold it back: the frame's own loads and
        // thread starts wait for the dynamic linker while another thread has it.
        const auto afterFrame = [transfer, desktop = reduceMotion.get()] {
          transfer->load();
          desktop->read();
        };
        QTimer::singleShot(kLatestAfterFrame, &window, afterFrame);
        afterFirstFrame(window, [iconImage, afterFrame] {
          afterFrame();
          if (const auto icon = iconFromImage(iconImage.get()); !icon.isNull()) {
            QApplication::setWindowIcon(icon);
          }
        });
        if (opened) {
          opened(window);
        }
      });
}

}  // namespace varnello::app
