// Ostrel viewer entry point: one instance per user, then the start-up steps, then the event loop
// until the main window's quit sequence ends it.
#include <QApplication>
#include <QFont>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "app/exit_guard.h"
#include "app/instance_raise.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "ui/strings.h"
#include "app/viewer_wiring.h"
#include "base/config.h"

int main(int argc, char **argv) {
  // One viewer per user, decided before the toolkit connects to the display: a second start
  // only asks the running viewer to come to the front, says why it ends, and ends at once.
  ostrel::app::SingleInstance instance;
  if (!instance.tryLock()) {
    ostrel::app::RaiseServer::askToRaise(ostrel::app::RaiseServer::socketPath(), 1000);
    std::fprintf(stderr, "%s\n", ostrel::ui::localized("already running").toLocal8Bit().constData());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostrel"));
  QApplication::setFont(QFont(QStringLiteral("Geneva")));
  SetCurrentSettings(Settings::Load());

  ostrel::app::RaiseServer raise_server;
  raise_server.listen();

  ostrel::app::QuitSignals quit_signals;
  quit_signals.install();

  // Everything the viewer is made of, wired; started below.
  ostrel::app::ViewerWiring viewer;
  ostrel::app::Application &shell = viewer.shell();

  // Ctrl+C and SIGTERM take the close box's way out. One that arrives while start-up still runs
  // (its steps pump events before the event loop exists, and a quit there does nothing) has its
  // quit sequence run at once and ends the event loop as soon as that starts. A start-up failure's
  // alert ends with it as with its OK button, and the process with the failure's status.
  bool quit_asked = false;
  QObject::connect(&quit_signals, &ostrel::app::QuitSignals::quitRequested, &app, [&shell, &quit_asked] {
    quit_asked = true;
    ostrel::app::Application::dismissFatalAlerts();
    if (shell.window() != nullptr)
      shell.window()->quit();
    else
      QCoreApplication::quit();
  });

  // A second start brings the window to the front (once it is shown; the splash covers the rest).
  QObject::connect(&raise_server, &ostrel::app::RaiseServer::raiseRequested, &app, [&shell] {
    if (shell.window() != nullptr && shell.window()->isVisible()) ostrel::app::RaiseWindow(shell.window());
  });

  // From here an exit() that is not the quit's (the toolkit's when the display goes away) ends the
  // viewer as a quit without windows does.
  ostrel::app::ExitGuard exit_guard(shell);

  if (!viewer.start()) return shell.exitCode();
  if (quit_asked) QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  const int rc = app.exec();
  viewer.shutdown();
  return rc;
}
