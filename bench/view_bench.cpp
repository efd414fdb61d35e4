// The video view's GUI-thread cost while it plays: one view over a 720p25 H.264 stream with G.711
// sound (testsrc2, 2 Mbit/s, ten seconds, made once with ffmpeg into /tmp/ostrel-view-bench),
// played from its frame store as the playback tile plays a recording, ticked every 1/60 s as its
// timers do, on the offscreen platform (the picture is painted, not uploaded).
//
//   ViewTick/playing: per animation tick (status watch, due rows decoded and converted) plus its
//     render tick, p50 and p99 in ms against the 16.7 ms tick (goal: p99 <= 8.3 ms), and the
//     pictures shown per second of stream divided by the source rate (goal: >= 0.98).
//   ViewTick/idle: the same view with nothing due (paused), the baseline.
//   worker:1 decodes on the view's worker thread (the default), worker:0 on the GUI thread; the
//     worker's part of a tick is not GUI-thread time.
//
//   ViewWall: six views at once (channels 0-5) on a 3 x 2 wall, each playing its own store of the
//     same stream as an SD-card playback plays (one row per tick, paced by the sound), ticked
//     together every 1/60 s: the GUI thread's time per round of six ticks, the lowest and highest
//     tile's pictures shown over the source rate; playing:0 is the six paused tiles' baseline.
//
// Offscreen by default; `tests/xvfb/run env QT_QPA_PLATFORM=xcb ostrel_bench` draws with Mesa's
// OpenGL. Needs ostrel_core (OSTREL_BENCH_VIEWER). The live six-tile run against the fake engine
// (datagrams, jitter buffer, RcvbufErrors) is not part of this program yet.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/link_state.h"
#include "media/channel_state.h"
#include "media/ts_demux.h"
#include "view/eagl_view.h"
#include "view/view_media.h"

using namespace ostrel::media;

namespace {

using namespace ostrel::view;

QApplication &BenchApp() {
  if (auto *a = qobject_cast<QApplication *>(QCoreApplication::instance())) return *a;
  static int argc = 1;
  static char name[] = "view_bench";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    // Offscreen unless told otherwise (an X server with QT_QPA_PLATFORM=xcb draws through OpenGL).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ALSOFT_DRIVERS", "null");
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::string Stream() {
  const std::string dir = "/tmp/ostrel-view-bench";
  const std::string out = dir + "/720p25.ts";
  struct stat st {};
  if (stat(out.c_str(), &st) == 0 && st.st_size > 0) return out;
  mkdir(dir.c_str(), 0700);
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
      "-t 10 -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -x264-params keyint=25:min-keyint=25:scenecut=0 "
      "-b:v 2M -bsf:v filter_units=remove_types=6 -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800 "
      "-f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 " +
      out;
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

class Quiet : public EaglViewDelegate {
 public:
  void setProgress(uint8_t, int) override {}
  void UpdatePlayingState(bool) override {}
  void renderDataOver() override {}
  void setDoubleValue(double) override {}
  void setSelection(int) override {}
};

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void ViewTick(benchmark::State &state) {
  const bool playing = state.range(0) != 0;
  EaglViewDeps deps;
  deps.threading = state.range(1) != 0 ? DecodeThreading::kWorker : DecodeThreading::kGuiThread;
  BenchApp();
  const std::string ts = Stream();
  if (ts.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  QFile f(QString::fromStdString(ts));
  if (!f.open(QIODevice::ReadOnly)) {
    state.SkipWithError("stream unreadable");
    return;
  }
  const QByteArray bytes = f.readAll();
  ChannelState &six = MediaChannel(6);
  ostrel::link::isPlaybackStatus = true;
  OpenChannelStore(6, "/tmp/ostrel-view-bench/store.sdb");
  GoTSParser(six, reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
  finishStream(six);
  std::vector<double> ticks, cpu;
  uint64_t shown = 0;
  for (auto _ : state) {
    Quiet quiet;
    EAGLView view(6, QString(), &quiet, deps);
    view.resize(640, 360);
    view.show();
    view.stopAnimation();  // the bench is the timer
    if (!playing) view.togglePauseResume();
    const auto start = std::chrono::steady_clock::now();
    const auto tick = std::chrono::microseconds(16667);
    for (int i = 0; i < 60 * 10; ++i) {
      std::this_thread::sleep_until(start + i * tick);
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuMs();
      view.drawView();
      if (i % 6 == 0) view.audioTick();
      view.renderTick();
      QApplication::processEvents();
      ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpu.push_back(ThreadCpuMs() - c0);
    }
    view.finishPendingTick();
    shown = view.picturesDecoded();
    view.release();
  }
  CloseChannelStore(6);
  ostrel::link::isPlaybackStatus = false;
  state.counters["tick_p50_ms"] = Percentile(ticks, 0.50);
  state.counters["tick_p99_ms"] = Percentile(ticks, 0.99);
  state.counters["p99_of_tick"] = Percentile(ticks, 0.99) / 16.667;
  // The GUI thread's own processor time per tick: on a loaded machine the wall-clock figures also
  // hold the time the thread waited for a processor.
  state.counters["tick_cpu_p50_ms"] = Percentile(cpu, 0.50);
  state.counters["tick_cpu_p99_ms"] = Percentile(cpu, 0.99);
  if (std::getenv("VIEW_BENCH_TICKS") != nullptr)
    for (size_t i = 0; i < ticks.size(); ++i)
      if (ticks[i] > 8.3) std::fprintf(stderr, "tick %zu: %.2f ms wall, %.2f ms cpu\n", i, ticks[i], cpu[i]);
  // Ten seconds at 25 frames/s.
  state.counters["shown_over_source"] = static_cast<double>(shown) / 250.0;
}
BENCHMARK(ViewTick)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"playing", "worker"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void ViewWall(benchmark::State &state) {
  const bool playing = state.range(0) != 0;
  EaglViewDeps deps;
  deps.threading = state.range(1) != 0 ? DecodeThreading::kWorker : DecodeThreading::kGuiThread;
  BenchApp();
  const std::string ts = Stream();
  QFile f(QString::fromStdString(ts));
  if (ts.empty() || !f.open(QIODevice::ReadOnly)) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  const QByteArray bytes = f.readAll();
  constexpr int kTiles = 6;
  for (int c = 0; c < kTiles; ++c) {
    ChannelState &ch = MediaChannel(c);
    ostrel::link::SD_playingFlag[c] = true;
    ostrel::link::SDFile_ReceiveStatus[c] = 1;  // the whole file is there: no buffering wait
    OpenChannelStore(c, QString("/tmp/ostrel-view-bench/wall-%1.sdb").arg(c));
    GoTSParser(ch, reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    finishStream(ch);
  }
  std::vector<double> ticks, cpu;
  std::vector<uint64_t> shown(kTiles, 0);
  for (auto _ : state) {
    Quiet quiet;
    QWidget wall;
    wall.resize(1200, 450);
    std::vector<std::unique_ptr<EAGLView>> views;
    for (int c = 0; c < kTiles; ++c) {
      auto v = std::make_unique<EAGLView>(c, QString(), &quiet, deps, &wall);
      v->setGeometry((c % 3) * 400, (c / 3) * 225, 400, 225);
      v->stopAnimation();  // the bench is the timer
      if (!playing) v->togglePauseResume();
      views.push_back(std::move(v));
    }
    wall.show();
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    const auto tick = std::chrono::microseconds(16667);
    for (int i = 0; i < 60 * 10; ++i) {
      std::this_thread::sleep_until(start + i * tick);
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuMs();
      for (auto &v : views) v->drawView();
      if (i % 6 == 0)
        for (auto &v : views) v->audioTick();
      for (auto &v : views) v->renderTick();
      QApplication::processEvents();
      ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpu.push_back(ThreadCpuMs() - c0);
    }
    for (int c = 0; c < kTiles; ++c) {
      views[c]->finishPendingTick();
      shown[c] = views[c]->picturesDecoded();
      views[c]->release();
    }
  }
  for (int c = 0; c < kTiles; ++c) {
    CloseChannelStore(c);
    ostrel::link::SD_playingFlag[c] = false;
    ostrel::link::SDFile_ReceiveStatus[c] = 0;
  }
  state.counters["tick_p50_ms"] = Percentile(ticks, 0.50);
  state.counters["tick_p99_ms"] = Percentile(ticks, 0.99);
  state.counters["tick_cpu_p50_ms"] = Percentile(cpu, 0.50);
  state.counters["tick_cpu_p99_ms"] = Percentile(cpu, 0.99);
  // Ten seconds at 25 frames/s per tile.
  state.counters["shown_over_source_min"] = static_cast<double>(*std::min_element(shown.begin(), shown.end())) / 250.0;
  state.counters["shown_over_source_max"] = static_cast<double>(*std::max_element(shown.begin(), shown.end())) / 250.0;
}
BENCHMARK(ViewWall)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"playing", "worker"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
