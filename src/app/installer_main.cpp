#include "app/installer_main.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>

#include "app/application_setup.h"
#include "app/bootstrap_view.h"
#include "app/bundled_plugins.h"
#include "app/first_frame.h"
#include "app/font_warm_up.h"
#include "app/icon_shadow.h"
#include "app/qt_main_queue.h"
#include "app/transfer_loading.h"
#include "app/window_session.h"
#include "download/built_in_authorities.h"

namespace varnello::app {
namespace {

// A window that never paints (never shown on the screen, say) must not hold the download or the
// sweep back.
constexpr std::chrono::seconds kLatestAfterFrame{1};

// The window opens on the primary screen.
qreal expectedWindowRatio() {
  const auto* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->devicePixelRatio() : qGuiApp->devicePixelRatio();
}

}  // namespace

int runInstaller(int argc,
                 char* argv[],
                 const platform::Bundle& bundle,
                 const std::function<void(QWidget& window)>& opened) {
  const FontWarmUp fonts;
  BundledPlugins plugins(argc, argv);
  QApplication application(plugins.argc(), plugins.argv());
  QApplication::setQuitOnLastWindowClosed(true);
  // Decoding the icon and laying it over its shadow take milliseconds that the window's
  // construction and layout need not wait for: the view takes both over when it first paints. The
  // window system gets the icon only after that frame.
  const std::shared_future<PreparedIcon> icon = std::async(
      std::launch::async | std::launch::deferred,
      [&bundle, ratio = expectedWindowRatio(), applicationRatio = application.devicePixelRatio()] {
        auto image = installerIconImage(bundle);
        auto withShadow = iconWithShadow(image, BootstrapView::kIconSize, ratio, applicationRatio);
        return PreparedIcon{std::move(image), std::move(withShadow)};
      });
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
      std::move(dependencies), {.reduceMotion = reduceMotion.get(), .iconBeingPrepared = icon},
      *queue, [&icon, &opened, &transfer, &reduceMotion](QWidget& window) {
        // Loading libraries beside the first frame would hold it back: the frame's own loads and
        // thread starts wait for the dynamic linker while another thread has it.
        const auto afterFrame = [transfer, desktop = reduceMotion.get()] {
          transfer->load();
          desktop->read();
        };
        QTimer::singleShot(kLatestAfterFrame, &window, afterFrame);
        afterFirstFrame(window, [icon, afterFrame] {
          afterFrame();
          if (const auto windowIcon = iconFromImage(icon.get().image); !windowIcon.isNull()) {
            QApplication::setWindowIcon(windowIcon);
          }
        });
        if (opened) {
          opened(window);
        }
      });
}

}  // namespace varnello::app
