// Ostrel viewer entry point: one instance per user, then the start-up steps, then the event loop
// until the main window's quit sequence ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/P2Pc.h"
#include "app/application.h"
#include "app/instance_raise.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/strings.h"
#include "app/viewer_wiring.h"
#include "base/config.h"

namespace {

// Test hook (OSTREL_TEST_TAKE_ENGINE_PORT=1): another program takes the probed engine port, and
// every port the engine's own bind would move to, between the probe and the engine's start.
std::vector<int> TakeEnginePorts(uint16_t port) {
  std::vector<int> held;
  for (int i = 0; i < kEngineBindTries; ++i) {
    const uint32_t p = static_cast<uint32_t>(port) + static_cast<uint32_t>(i * kEngineBindStep);
    if (p > 65535) break;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
      held.push_back(fd);
    else
      close(fd);
  }
  return held;
}

}  // namespace

int main(int argc, char **argv) {
  // One viewer per user, decided before the toolkit connects to the display: a second start
  // only asks the running viewer to come to the front, says why it ends, and ends at once.
  ostrel::app::SingleInstance instance;
  if (!instance.tryLock()) {
    ostrel::app::RaiseServer::askToRaise(ostrel::app::RaiseServer::socketPath(), 1000);
    std::fprintf(stderr, "%s\n", ostrel::app::localized("already running").toLocal8Bit().constData());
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

  std::vector<int> taken;
  const char *take = std::getenv("OSTREL_TEST_TAKE_ENGINE_PORT");
  if (take != nullptr && take[0] == '1')
    shell.engine().setBeforeRun([&taken](uint16_t, uint16_t engine) { taken = TakeEnginePorts(engine); });

  // Ctrl+C and SIGTERM take the close box's way out.
  QObject::connect(&quit_signals, &ostrel::app::QuitSignals::quitRequested, &app, [&shell] {
    if (shell.window() != nullptr)
      shell.window()->quit();
    else
      QCoreApplication::quit();
  });

  // A second start brings the window to the front (once it is shown; the splash covers the rest).
  QObject::connect(&raise_server, &ostrel::app::RaiseServer::raiseRequested, &app, [&shell] {
    if (shell.window() != nullptr && shell.window()->isVisible()) ostrel::app::RaiseWindow(shell.window());
  });

  const bool started = viewer.start();
  for (int fd : taken) close(fd);
  if (!started) return shell.exitCode();
  const int rc = app.exec();
  viewer.shutdown();
  return rc;
}
