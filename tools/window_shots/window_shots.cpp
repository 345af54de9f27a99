// Opens the installer window on the running display and photographs it in every phase, or holds
// it in one phase for an assistive-technology client to read.
//
//   varnello_window_shots OUTPUT_FOLDER          writes <phase>.png for every phase, then quits
//   varnello_window_shots --still OUTPUT_FOLDER  the same with reduced motion: the progress sweep
//                                                stands still, so every run draws the same pixels
//   varnello_window_shots --hold PHASE           shows PHASE, prints "shown", runs until killed
//
// The model's run never gets going: the tool's host reports an old system, so the first start()
// fails at once and the tool sets each phase itself. The window, its fonts and colours are the
// installer's own, loaded from the build's bundle.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/application_setup.h"
#include "app/bootstrap_window.h"
#include "app/bundled_plugins.h"
#include "app/qt_main_queue.h"
#include "manifest/bootstrap_failure.h"

namespace {

using namespace varnello;

struct Shot {
  const char* name;
  InstallerPhase phase;
  std::int64_t received;
};

std::vector<Shot> shots() {
  return {
      {"ready", InstallerPhase::ready(), 0},
      {"checking", InstallerPhase::checking(), 0},
      {"downloading", InstallerPhase::downloading(), 22'008'000},
      {"verifying", InstallerPhase::verifying(), 0},
      {"installing", InstallerPhase::installing(), 0},
      {"failed", InstallerPhase::failed(errorDescription(BootstrapFailure::download)), 0},
  };
}

// A bundle in a temporary folder with a manifest for the pictures, the build's icon, translations
// and property list, so that the window speaks the language of the locale it runs in and carries
// the installer's desktop identity.
std::filesystem::path makeBundle(const std::filesystem::path& folder) {
  const auto root = folder / "Install Varnello Basic.app";
  const auto resources = root / "Contents/Resources";
  std::filesystem::create_directories(resources);
  const nlohmann::json manifest = {
      {"version", "2.4.1"},
      {"build", "2410"},
      {"payloadURL", "https://downloads.example.com/varnello/2.4.1/Varnello.pkg"},
      {"payloadBytes", 52'400'000},
      {"installedAppCDHash", "0123456789abcdef0123456789abcdef01234567"},
      {"payloadSHA256", std::string(64, '0')},
      {"localTesting", false},
      {"allowUnsignedTestPayload", false},
  };
  std::ofstream(resources / "Payload.json") << manifest.dump();
  const std::filesystem::path built(VARNELLO_BUNDLE_RESOURCES);
  std::filesystem::copy(built / app::kIconResource, resources / app::kIconResource);
  if (std::filesystem::is_directory(built / app::kTranslationsFolder)) {
    std::filesystem::copy(built / app::kTranslationsFolder, resources / app::kTranslationsFolder);
  }
  std::filesystem::copy(built / "../Info.plist", root / "Contents/Info.plist");
  return root;
}

void waitFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

void showPhase(app::BootstrapWindow& window, const Shot& shot) {
  auto& model = window.view()->model();
  model.setPhase(shot.phase);
  model.setReceived(shot.received);
  waitFor(300);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A copy laid out in a bundle that carries its libraries takes Qt's plugins from there.
  app::BundledPlugins plugins(argc, argv);
  QApplication application(plugins.argc(), plugins.argv());
  const auto arguments = QApplication::arguments();
  const bool hold = arguments.size() == 3 && arguments[1] == QLatin1String("--hold");
  const bool still = arguments.size() == 3 && arguments[1] == QLatin1String("--still");
  if (!hold && !still && arguments.size() != 2) {
    std::cerr << "usage: varnello_window_shots [--still] OUTPUT_FOLDER | --hold PHASE\n";
    return 2;
  }

  QTemporaryDir scratch;
  const platform::Bundle bundle(makeBundle(scratch.path().toStdString()));
  const auto translator = app::setUpApplication(application, bundle, QLocale::system());
  auto queue = std::make_shared<app::QtMainQueue>();
  auto host = platform::HostEnvironment::system();
  host.systemVersion = [] { return platform::SystemVersion{13, 0, 0}; };
  app::FixedReduceMotion reduceMotion(still);
  int status = 0;
  {
    app::BootstrapWindow window({.queue = queue, .bundle = bundle, .host = std::move(host)},
                                {.reduceMotion = &reduceMotion, .icon = application.windowIcon()});
    window.move(0, 0);
    window.show();
    waitFor(300);

    if (hold) {
      const auto all = shots();
      const auto match = std::find_if(all.begin(), all.end(), [&](const Shot& shot) {
        return arguments[2] == QLatin1String(shot.name);
      });
      if (match == all.end()) {
        std::cerr << "varnello_window_shots: no phase " << arguments[2].toStdString() << "\n";
        return 2;
      }
      showPhase(window, *match);
      std::cout << "shown" << std::endl;
      status = QApplication::exec();
    } else {
      const QDir output(arguments.back());
      QDir().mkpath(output.path());
      for (const auto& shot : shots()) {
        showPhase(window, shot);
        const auto picture = window.screen()->grabWindow(window.winId());
        const auto path = output.filePath(QLatin1String(shot.name) + QStringLiteral(".png"));
        if (!picture.save(path, "PNG")) {
          std::cerr << "varnello_window_shots: cannot write " << path.toStdString() << "\n";
          status = 1;
        }
      }
    }
  }
  queue->close();
  return status;
}
