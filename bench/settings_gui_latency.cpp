// How late the GUI thread's timers run while a video settings write is waiting for its answer.
// A 16 ms repeating timer (a frame's worth) probes the event loop twice in one run: first idle,
// then during a video write that the fake engine answers after 4.9 s and that is reported five
// seconds later. The write's wait is asynchronous, so the probe's worst lateness during it should
// stay within twice the idle one (counter "vs_idle").
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "engine_replies.h"
#include "fake_engine.h"
#include "link/osr.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/video_request_queue.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::settings;

constexpr uint16_t kViewerPort = 19238;
constexpr uint16_t kEnginePort = 19237;
constexpr uint16_t kListenerPort = 19239;
constexpr int kProbeMs = 16;

QApplication *benchApp() {
  if (!QApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "settings_gui_latency";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// Runs the event loop until `done` holds or `limitMs` passes, with the 16 ms probe running; the
// probe's largest lateness in milliseconds.
template <typename Done>
double ProbeWhile(Done done, int limitMs) {
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(kProbeMs);
  QElapsedTimer clock;
  qint64 last = 0;
  double worst = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last != 0) worst = std::max(worst, static_cast<double>(now - last) / 1e6 - kProbeMs);
    last = now;
  });
  clock.start();
  probe.start();
  // The loop sleeps between events, as the application's does; a check every 20 ms ends it.
  QEventLoop loop;
  QElapsedTimer limit;
  limit.start();
  QTimer check;
  check.setInterval(20);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || limit.elapsed() >= limitMs) loop.quit();
  });
  check.start();
  loop.exec();
  probe.stop();
  return worst;
}

void SettingsGuiLatency(benchmark::State &state) {
  benchApp();
  debugFilter = 0;
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());

  peer::FakeEngine engine({kEnginePort, kViewerPort});
  if (!engine.start()) {
    state.SkipWithError("fake engine did not start");
    return;
  }
  engine.on(13, [](const peer::EngineRequest &) {
    return std::vector<peer::ScriptedReply>{{peer::replies::JobDone(14), 4900ms}};
  });
  ostrel::link::LinkConfig config;
  config.viewer_port = kViewerPort;
  config.engine_port = kEnginePort;
  config.listener_port = kListenerPort;
  if (ostrel::link::InitOSR(config) != 0) {
    state.SkipWithError("link did not start");
    return;
  }
  ostrel::link::ShareData::Options options;
  options.startListener = false;
  ostrel::link::ShareData model(options);
  VideoRequestQueue queue;

  double idle = 0, busy = 0;
  bool reported = false;
  for (auto _ : state) {
    idle = ProbeWhile([] { return false; }, 3000);
    SettingsExchange exchange(EngineSettingsLink::instance(), model, std::make_unique<TimerTicker>(1000), queue);
    reported = false;
    exchange.start(ExchangeSpec::videoWrite(QStringLiteral("123456789"), Credentials{"admin", "pw"}),
                   [&](const ExchangeOutcome &) { reported = true; });
    busy = ProbeWhile([&] { return reported; }, 15000);
  }
  ostrel::link::StopOSR();
  engine.stop();
  if (!reported) state.SkipWithError("the write was never reported");
  state.counters["idle_late_ms"] = idle;
  state.counters["write_late_ms"] = busy;
  state.counters["vs_idle"] = idle > 0 ? busy / idle : 0;
}
BENCHMARK(SettingsGuiLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
