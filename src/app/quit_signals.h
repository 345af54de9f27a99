// The signals that ask a program to end (SIGTERM from a logout or `kill`, SIGINT from Ctrl+C in a
// terminal, SIGHUP when the terminal goes away), delivered as a Qt signal on the main thread's
// event loop, so that they end the installer the way closing its window does.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace varnello::app {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // Catches the three signals, except one that this process was started with ignored (the user
  // asked for it to be, as with nohup). The handler only writes the signal's number into a pipe
  // that the event loop watches; no other thread's signal mask changes, and a child process
  // starts with default handling as always. One instance at a time; main thread, with the
  // application object alive. Throws a POSIX-domain error when the pipe cannot be made (it is
  // made once and kept for the process's life).
  explicit QuitSignals(QObject* parent = nullptr);
  // Stops reporting. The handling stays until the process exits: a signal that comes later, while
  // the program winds down after its window, is dropped rather than ending the process by the
  // signal's default action part-way through.
  ~QuitSignals() override = default;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 Q_SIGNALS:
  // On the main thread, once for each delivery that the loop sees (close deliveries may merge).
  void received(int signal);

 private:
  void drain();

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  int readEnd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace varnello::app
