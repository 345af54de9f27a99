// The window's speed targets, each against its reference in the same run:
//   start-up  time from process start to the first frame of the installer window (this program,
//             which links what the installer links and runs its main), against a plain Qt Widgets
//             window with the same content and style (target: at most 1.0 times), and, as a
//             figure, against a bare Qt window of the same size; and the same installer from a
//             bundle that carries its libraries, as it ships, against it on the system's
//             libraries (target: at most 1.05 times); the programs run in rounds whose order
//             rotates through every permutation, the figures are medians; then each starts once
//             more after the page cache has been dropped (the cold start, a figure)
//   sweep     CPU time of the process over 10 s of the indeterminate sweep (target: under 3% of
//             one core), and the timer events and voluntary context switches of the same 10 s
//             with reduce motion on (target: no timer wake-ups at all)
// Every measurement runs in a child process of its own (this program, with a mode argument).
//
// Usage: app_bench [rounds]   in a desktop session with a display, a session bus and the
// accessibility bus already up, as a user's desktop has them, for example
//   tests/support/desktop-session --display -- app_bench 30
// (without the accessibility bus running no program connects to it before its first frame, and
// accessibility's cost goes unmeasured; without a session bus the desktop settings lookup waits
// seconds for one). The cold start needs root, to drop the page cache.
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/application_setup.h"
#include "app/bootstrap_window.h"
#include "app/installer_main.h"
#include "app/qt_main_queue.h"
#include "bench_statistics.h"
#include "first_frame_clock.h"
#include "platform/withheld_environment.h"
#include "start_timing.h"

namespace {

using namespace varnello;

int installerFrame(int argc, char* argv[]) {
  platform::withholdFromProcess({"SSLKEYLOGFILE"});
  std::unique_ptr<bench::FirstFrame> watch;
  return app::runInstaller(
      argc, argv, platform::Bundle(VARNELLO_BUNDLE_DIR),
      [&watch](QWidget& window) { watch = std::make_unique<bench::FirstFrame>(window); });
}

// Counts the timer events that reach any object of the application.
class TimerCount final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) {
      ++count;
    }
    return false;
  }
  long count = 0;
};

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(int milliseconds) {
  QTimer::singleShot(milliseconds, qApp, &QCoreApplication::quit);
  QApplication::exec();
}

int sweep(int argc, char* argv[], bool reduceMotionOn) {
  QApplication application(argc, argv);
  const platform::Bundle bundle(VARNELLO_BUNDLE_DIR);
  const auto translator = app::setUpApplication(application, bundle, QLocale::system());
  auto queue = std::make_shared<app::QtMainQueue>();
  auto host = platform::HostEnvironment::system();
  // An old system: the first start() fails at once, so no run competes with the sweep.
  host.systemVersion = [] { return platform::SystemVersion{13, 0, 0}; };
  app::FixedReduceMotion reduceMotion(reduceMotionOn);
  {
    app::BootstrapWindow window({.queue = queue, .bundle = bundle, .host = std::move(host)},
                                {.reduceMotion = &reduceMotion, .icon = application.windowIcon()});
    window.show();
    window.view()->model().setPhase(InstallerPhase::checking());
    runFor(1000);  // settle: first frames, fonts, the start task

    TimerCount timers;
    application.installEventFilter(&timers);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    runFor(10'000);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    application.removeEventFilter(&timers);
    // The single-shot timer that ends the measurement is one of the counted events.
    std::printf("%.4f %ld %ld\n", cpuSeconds(after) - cpuSeconds(before), timers.count - 1,
                after.ru_nvcsw - before.ru_nvcsw);
  }
  queue->close();
  return 0;
}

// The sweep's CPU share, timer events and voluntary context switches over 10 s.
void reportSweep(const char* self, bool reduceMotion) {
  std::int64_t started = 0;
  double cpu = 0;
  long timers = 0;
  long switches = 0;
  const auto output = bench::runChild(self, {"sweep", reduceMotion ? "on" : "off"}, &started);
  std::sscanf(output.c_str(), "%lf %ld %ld", &cpu, &timers, &switches);
  const double percent = cpu / 10.0 * 100.0;
  if (reduceMotion) {
    std::printf(
        "reduce motion for 10 s: %.2f%% of one core, %ld timer events, %ld voluntary "
        "context switches (target: no timer events) %s\n",
        percent, timers, switches, timers == 0 ? "ok" : "MISSED");
  } else {
    std::printf(
        "sweep for 10 s: %.2f%% of one core, %ld timer events, %ld voluntary context "
        "switches (target < 3%%) %s\n",
        percent, timers, switches, percent < 3.0 ? "ok" : "MISSED");
  }
  std::fflush(stdout);
}

int drive(int argc, char* argv[], int rounds) {
  const char* self = argv[0];
  {
    // Connected to the display while the warm starts run, as a desktop's own programs are: an X
    // server that loses its last client may reset itself, and the next program to connect would
    // wait for that (some 10 ms on Xvfb), which no start on a desktop pays.
    const QGuiApplication display(argc, argv);
    struct Program {
      const char* name;
      const char* path;
      std::vector<const char*> arguments;
      std::vector<double> milliseconds;
    };
    std::vector<Program> programs = {{"installer", self, {"installer-frame"}, {}},
                                     {"plain", VARNELLO_PLAIN_WINDOW, {VARNELLO_BUNDLE_DIR}, {}},
                                     {"bare", VARNELLO_BARE_WINDOW, {}, {}}};
    if (const std::string carried = VARNELLO_CARRIED_BENCH; !carried.empty()) {
      programs.push_back({"carried", VARNELLO_CARRIED_BENCH, {"installer-frame"}, {}});
    }
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int round = 0; round < rounds; ++round) {
      for (const std::size_t index : order) {
        auto& program = programs[index];
        program.milliseconds.push_back(
            bench::millisecondsToFirstFrame(program.path, program.arguments));
      }
      std::next_permutation(order.begin(), order.end());
    }
    const double installer = bench::median(programs[0].milliseconds);
    const double plain = bench::median(programs[1].milliseconds);
    const double bare = bench::median(programs[2].milliseconds);
    std::printf(
        "start-up to first frame (medians of %d, order rotated): installer %.1f ms, plain Qt "
        "Widgets window with the same content %.1f ms, ratio %.2f (target <= 1.00) %s\n",
        rounds, installer, plain, installer / plain, installer / plain <= 1.0 ? "ok" : "MISSED");
    std::printf(
        "start-up to first frame against a bare Qt window: %.1f ms, ratio %.2f; the plain "
        "window's ratio to it %.2f\n",
        bare, installer / bare, plain / bare);
    if (programs.size() > 3) {
      const double carried = bench::median(programs[3].milliseconds);
      std::printf(
          "start-up to first frame from a bundle that carries its libraries: %.1f ms against "
          "%.1f ms on the system's, ratio %.2f (target <= 1.05) %s\n",
          carried, installer, carried / installer, carried / installer <= 1.05 ? "ok" : "MISSED");
    }
    std::fflush(stdout);
  }
  reportSweep(self, false);
  reportSweep(self, true);

  // The cold start runs from a program that maps none of the libraries measured.
  std::vector<const char*> cold = {
      VARNELLO_COLD_START,   "installer",         self,   "installer-frame",    "plain",
      VARNELLO_PLAIN_WINDOW, VARNELLO_BUNDLE_DIR, "bare", VARNELLO_BARE_WINDOW, ""};
  if (const std::string carried = VARNELLO_CARRIED_BENCH; !carried.empty()) {
    cold.insert(cold.end(), {"carried", VARNELLO_CARRIED_BENCH, "installer-frame"});
  }
  cold.push_back(nullptr);
  ::execv(VARNELLO_COLD_START, const_cast<char* const*>(cold.data()));
  std::perror("execv " VARNELLO_COLD_START);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "installer-frame") {
    return installerFrame(argc, argv);
  }
  if (mode == "sweep" && argc > 2) {
    return sweep(argc, argv, std::string(argv[2]) == "on");
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  return drive(argc, argv, rounds > 0 ? rounds : 30);
}
