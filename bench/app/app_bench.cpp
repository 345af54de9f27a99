// The window's speed targets, each against its reference in the same run:
//   start-up  time from process start to the first frame of the installer window (this program,
//             which links what the installer links and runs its main), against a bare Qt window
//             of the same size in a program that links Qt alone (target: at most 1.15 times); runs
//             alternate, the figures are medians
//   sweep     CPU time of the process over 10 s of the indeterminate sweep (target: under 3% of
//             one core), and the timer events and voluntary context switches of the same 10 s
//             with reduce motion on (target: no timer wake-ups at all)
// Every measurement runs in a child process of its own (this program, with a mode argument).
//
// Usage: app_bench [pairs]   on a 24-bit display with a session bus, for example
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" app_bench 15
// (without a session bus the desktop settings lookup waits seconds for one).
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/application_setup.h"
#include "app/bootstrap_window.h"
#include "app/installer_main.h"
#include "app/qt_main_queue.h"
#include "platform/withheld_environment.h"

extern char** environ;

namespace {

using namespace varnello;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Prints the time once the window's first paint has been flushed, then closes the window.
class FirstFrame final : public QObject {
 public:
  explicit FirstFrame(QWidget& window) : window_(window) { window.installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Queued: runs once the paint has reached the window system.
      QMetaObject::invokeMethod(
          this,
          [this] {
            std::printf("%lld\n", static_cast<long long>(monotonicNanoseconds()));
            std::fflush(stdout);
            window_.close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget& window_;
  bool seen_ = false;
};

int installerFrame(int argc, char* argv[]) {
  platform::withholdFromProcess({"SSLKEYLOGFILE"});
  std::unique_ptr<FirstFrame> watch;
  return app::runInstaller(
      argc, argv, platform::Bundle(VARNELLO_BUNDLE_DIR),
      [&watch](QWidget& window) { watch = std::make_unique<FirstFrame>(window); });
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

// Runs `program` with `mode` and returns what it printed, and the time just before it started.
std::string child(const char* program,
                  const char* mode,
                  const char* argument,
                  std::int64_t* started) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> arguments{const_cast<char*>(program), const_cast<char*>(mode),
                               const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  *started = monotonicNanoseconds();
  if (posix_spawn(&pid, program, &actions, nullptr, arguments.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  char buffer[256];
  ssize_t length = 0;
  while ((length = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(length));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return output;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int drive(int argc, char* argv[], int pairs) {
  // Connected to the display for the whole run, as a desktop's own programs are: an X server
  // that loses its last client resets itself, and the next program to connect would wait for
  // that (some 10 ms on Xvfb), which no start on a desktop pays.
  const QGuiApplication display(argc, argv);
  const char* self = argv[0];
  std::vector<double> installer;
  std::vector<double> bare;
  for (int pair = 0; pair < pairs; ++pair) {
    for (const bool ours : {true, false}) {
      std::int64_t started = 0;
      const auto output = ours ? child(self, "installer-frame", "", &started)
                               : child(VARNELLO_BARE_WINDOW, "", "", &started);
      const double milliseconds = static_cast<double>(std::atoll(output.c_str()) - started) / 1e6;
      (ours ? installer : bare).push_back(milliseconds);
    }
  }
  const double ratio = median(installer) / median(bare);
  std::printf(
      "start-up to first frame: installer %.1f ms, bare Qt window %.1f ms (median of %d), "
      "ratio %.2f (target <= 1.15) %s\n",
      median(installer), median(bare), pairs, ratio, ratio <= 1.15 ? "ok" : "MISSED");

  std::int64_t started = 0;
  double cpu = 0;
  long timers = 0;
  long switches = 0;
  const auto moving = child(self, "sweep", "off", &started);
  std::sscanf(moving.c_str(), "%lf %ld %ld", &cpu, &timers, &switches);
  const double percent = cpu / 10.0 * 100.0;
  std::printf(
      "sweep for 10 s: %.2f%% of one core, %ld timer events, %ld voluntary context "
      "switches (target < 3%%) %s\n",
      percent, timers, switches, percent < 3.0 ? "ok" : "MISSED");
  const auto still = child(self, "sweep", "on", &started);
  std::sscanf(still.c_str(), "%lf %ld %ld", &cpu, &timers, &switches);
  std::printf(
      "reduce motion for 10 s: %.2f%% of one core, %ld timer events, %ld voluntary "
      "context switches (target: no timer events) %s\n",
      cpu / 10.0 * 100.0, timers, switches, timers == 0 ? "ok" : "MISSED");
  return 0;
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
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  return drive(argc, argv, pairs > 0 ? pairs : 15);
}
