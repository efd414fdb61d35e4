// SIGINT and SIGTERM end the viewer the way the close box does. The handler only writes one byte
// into a pipe (the one thing a signal handler may safely do); the GUI thread reads it and emits
// quitRequested, which the application connects to closing the main window.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace ostrel::app {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject *parent = nullptr);
  ~QuitSignals() override;

  // Installs the handlers for SIGINT and SIGTERM (one QuitSignals per process). False when the
  // pipe or a handler could not be set up.
  bool install();
  bool installed() const { return notifier_ != nullptr; }

 signals:
  void quitRequested(int signal);

 private:
  void drain();
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ostrel::app
