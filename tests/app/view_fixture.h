// A window view over a fixture bundle, with an injected clock, a reduce-motion switch and a
// private home and temporary folder, on the real Qt main queue.
#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <memory>
#include <string_view>
#include <vector>

#include "app/bootstrap_view.h"
#include "app/qt_main_queue.h"
#include "control/model_fixture.h"
#include "platform/workspace.h"

namespace varnello::testing {

inline QIcon fixtureIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(QColor(0x20, 0x60, 0xA0));
  return QIcon(pixmap);
}

inline BootstrapModel::Dependencies viewDependencies(const FixtureBundle& fixture,
                                                     std::shared_ptr<platform::MainQueue> queue,
                                                     const TempDir& scratch) {
  auto host = platform::HostEnvironment::system();
  host.homeDirectory = [home = scratch.path() / "home"] { return home; };
  host.temporaryDirectory = [temporary = scratch.path() / "tmp"] { return temporary; };
  host.systemVersion = [] { return platform::SystemVersion{14, 0, 0}; };
  std::filesystem::create_directories(scratch.path() / "home/Applications");
  std::filesystem::create_directories(scratch.path() / "tmp");
  BootstrapModel::Dependencies dependencies{
      .queue = std::move(queue),
      .bundle = fixture.bundle(),
      .host = std::move(host),
      .transfer = download::transferStackAtHand(download::linkedTransferStack())};
  // No copy of the app runs in a test's world; copies that other tests on this machine run at
  // the same time are not its business, and would fail its run with "app running".
  dependencies.workspace.runningApplications = [](std::string_view) {
    return std::vector<platform::RunningApplication>{};
  };
  return dependencies;
}

// Lets queued refreshes and posted work run.
inline void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Lets a run that the window cancelled reach its end, so that no step of it is left waiting on a
// closed queue.
inline void windDown(const std::optional<platform::TaskHandle>& run) {
  QElapsedTimer clock;
  clock.start();
  while (run && !run->isFinished() && clock.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

class ViewFixture {
 public:
  explicit ViewFixture(const nlohmann::json& manifest = validManifest())
      : ViewFixture(FixtureBundle::Raw{manifest.dump()}) {}
  explicit ViewFixture(const FixtureBundle::Raw& raw)
      : bundle_(raw),
        queue_(std::make_shared<app::QtMainQueue>()),
        view_(std::make_unique<app::BootstrapView>(
            viewDependencies(bundle_, queue_, scratch_),
            app::BootstrapView::Environment{.reduceMotion = &reduceMotion,
                                            .clock = [this] { return now; },
                                            .icon = fixtureIcon()})) {}
  ~ViewFixture() {
    const auto run = model().operation();
    view_.reset();
    windDown(run);
    queue_->close();
  }

  app::BootstrapView& view() { return *view_; }
  BootstrapModel& model() { return view_->model(); }
  const TempDir& scratch() const { return scratch_; }

  // Stores `phase` and lets the view catch up.
  void show(InstallerPhase phase, std::int64_t received = 0) {
    model().setPhase(std::move(phase));
    model().setReceived(received);
    settle();
  }

  QImage render() { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  QString accessibleValue() {
    return QAccessible::queryAccessibleInterface(view_->progressBar())->text(QAccessible::Value);
  }

  double now = 600.3;
  app::FixedReduceMotion reduceMotion;

 private:
  TempDir scratch_;
  FixtureBundle bundle_;
  std::shared_ptr<app::QtMainQueue> queue_;
  std::unique_ptr<app::BootstrapView> view_;
};

}  // namespace varnello::testing
