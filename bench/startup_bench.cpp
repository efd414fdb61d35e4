// Start-up to the main window shown: the application shell started as the viewer's main starts it
// (the wall of seven tiles, the settings panel, the pan/tilt panel and the View menu, the engine,
// the splash and the launch timer, here at 0 ms), the event loop turned until the window has
// drawn its top bar and its tiles. The first benchmark starts every round without any picture
// made (the picture cache emptied, as in a fresh process); the second keeps the pictures of the
// round before, so the two differ by what making the pictures adds to the start.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <memory>

#include "app/application.h"
#include "app/main_window.h"
#include "app/main_window_startup.h"
#include "app/panel_mount.h"
#include "view/right_view.h"

namespace {

QApplication *benchApp() {
  if (!QApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "startup_bench";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// Notes the first paint of the widget it watches.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void StartToMainWindowShown(benchmark::State &state, bool freshPictures) {
  benchApp();
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  for (auto _ : state) {
    if (freshPictures) QPixmapCache::clear();
    QElapsedTimer clock;
    clock.start();
    auto wall = std::make_unique<ostrel::view::RightView>();
    ostrel::app::Application::Options options;
    options.wall = wall.get();
    options.timing.splashToWindow = std::chrono::milliseconds(0);
    auto shell = std::make_unique<ostrel::app::Application>(options);
    // The settings panel's logic outlives the window that deletes the panel.
    std::unique_ptr<ostrel::app::PanelMount> panel;
    shell->startup().insertAfter(QStringLiteral("wall"), QStringLiteral("settings panel"), [&] {
      panel = std::make_unique<ostrel::app::PanelMount>(shell->window(), nullptr, nullptr);
      return true;
    });
    ostrel::app::insertMainWindowSteps(shell->startup(), [s = shell.get()] { return s->window(); });
    FirstPaint tiles, bar;
    if (!shell->start()) {
      state.SkipWithError("start-up failed");
      break;
    }
    shell->window()->upView()->installEventFilter(&bar);
    wall->tile(0)->installEventFilter(&tiles);
    while (!(shell->window()->isVisible() && bar.painted && tiles.painted)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (clock.elapsed() > 20000) {
        state.SkipWithError("the main window was not shown within 20 s");
        break;
      }
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    shell->window()->hide();
    shell->shutdown();
    shell.reset();
    panel.reset();
    wall.reset();
    QCoreApplication::processEvents();
  }
}
void BM_StartToMainWindowShown(benchmark::State &state) { StartToMainWindowShown(state, true); }
void BM_StartToMainWindowShownPicturesMade(benchmark::State &state) { StartToMainWindowShown(state, false); }
BENCHMARK(BM_StartToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_StartToMainWindowShownPicturesMade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
