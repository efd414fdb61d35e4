// The live wall against the fake engine: six tiles play six cameras whose 720p25 H.264 streams
// (testsrc2, 2 Mbit/s, G.711 sound; made once with ffmpeg into /tmp/ostrel-view-bench) arrive on
// their media ports in datagrams of 1,316 bytes paced by the stream's time, through the link's
// receive thread, the demultiplexer, the frame stores and the video views on their own timers.
//
//   ViewLive/playing:1: busy time of the GUI thread per 1/60 s (all six views' ticks, the
//     finishing of worker ticks, drawing, and the swap's wait for the renderer to finish the
//     frame), p50, p90 and p99 against the 16.7 ms tick; each tile's pictures shown (presented)
//     per second over the source rate (lowest and highest tile); over all tiles, rows decoded but
//     never shown (and of them, pictures published but replaced before a frame drew them), rows
//     passed over waiting for a key row, entries into drop mode; the latency from a picture's
//     datagrams leaving the engine to the swap that shows it (p50, p99, and p99 beyond the
//     channels' buffer target); the change of the namespace's UDP RcvbufErrors (must be 0).
//   ViewLive/playing:0: the same wall with six idle tiles, the baseline.
//   ViewLive/tiles:1: the same wall with only its first tile playing. The process's first picture
//     and first sound load the GL renderer and open the sound context, once for all tiles: the
//     six-tile row's memory over this row's, over five, is what each further tile costs; this row's
//     over the idle row's, less that, is the cost of the first picture and sound.
//   ViewLive/lan:1: the six-tile row with cameras the LAN search found, which play with the LAN's
//     short buffer (300 ms where the jitter allows, against 1,000 ms).
//   worker:1 decodes on each view's worker thread, worker:0 on the GUI thread; height:1080 plays
//   six 1080p25 streams instead. rss_peak_mb is the process's peak resident memory.
//   ViewLive/cycles: the viewer as main() wires it, with the real engine and a simulated camera,
//     plays and stops one camera on one tile again and again (plays:100 stopped by the tile's
//     button, plays:20 ended by the camera going off the network); it prints the descriptors and
//     resident memory after each stop, and counts them against the start.
//
// Binds 127.0.0.1 ports and needs an application object of its own: `make bench` runs each row in
// a process of its own, in a namespace of its own, under Xvfb with Mesa's renderer, e.g.
//   tests/netns/run -- tests/xvfb/run env QT_QPA_PLATFORM=xcb build/bench/ostrel_bench
//     '--benchmark_filter=^ViewLive/playing:1/worker:1/height:720/'   (one command line)
// OSTREL_VIEW_LIVE_SECONDS shortens the 60 s run.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer_wiring.h"
#include "base/config.h"
#include "engine_replies.h"
#include "fake_camera.h"
#include "fake_engine.h"
#include "fake_rendezvous.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/share_data.h"
#include "media/ts_media_path.h"
#include "view/eagl_view.h"
#include "view/player_view.h"
#include "view/right_view.h"
#include "view/wall_geometry.h"

using namespace ostrel::media;

namespace {

using namespace ostrel::view;
namespace lk = ostrel::link;

constexpr uint16_t kEnginePort = 18037;
constexpr uint16_t kViewerPort = 18038;
constexpr int kTiles = 6;
constexpr int kWarmUpMs = 5000;

// Counts the GUI thread's time inside event handlers (outermost ones only), in 1/60 s bins.
class TimedApp : public QApplication {
 public:
  static constexpr double kBinMs = 1000.0 / 60.0;
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    if (depth_++ > 0 || !recording_) {
      const bool r = QApplication::notify(receiver, event);
      --depth_;
      return r;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool r = QApplication::notify(receiver, event);
    const auto t1 = std::chrono::steady_clock::now();
    --depth_;
    // A handler longer than a bin fills the bins it spans.
    const double from = std::chrono::duration<double, std::milli>(t0 - origin_).count();
    const double to = std::chrono::duration<double, std::milli>(t1 - origin_).count();
    const size_t first = static_cast<size_t>(from / kBinMs), last = static_cast<size_t>(to / kBinMs);
    if (last >= bins_.size()) bins_.resize(last + 1, 0.0);
    for (size_t bin = first; bin <= last; ++bin) {
      const double lo = std::max(from, static_cast<double>(bin) * kBinMs);
      const double hi = std::min(to, static_cast<double>(bin + 1) * kBinMs);
      if (hi > lo) bins_[bin] += hi - lo;
    }
    return r;
  }
  void record(bool on) {
    if (on) {
      bins_.clear();
      origin_ = std::chrono::steady_clock::now();
    } else {
      // Idle bins at the end count too.
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_).count();
      bins_.resize(std::max(bins_.size(), static_cast<size_t>(ms / kBinMs)), 0.0);
    }
    recording_ = on;
  }
  std::vector<double> bins() const { return bins_; }

 private:
  int depth_ = 0;
  bool recording_ = false;
  std::chrono::steady_clock::time_point origin_;
  std::vector<double> bins_;
};

// Null when another benchmark of this process made a plain application object first.
TimedApp *App() {
  if (QCoreApplication::instance() != nullptr) return dynamic_cast<TimedApp *>(QCoreApplication::instance());
  static int argc = 1;
  static char name[] = "view_live_bench";
  static char *argv[] = {name, nullptr};
  static TimedApp *app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ALSOFT_DRIVERS", "null");
    return new TimedApp(argc, argv);
  }();
  return app;
}

int Seconds() {
  const char *s = std::getenv("OSTREL_VIEW_LIVE_SECONDS");
  const int n = s != nullptr ? std::atoi(s) : 60;
  return n > 0 ? n : 60;
}

QByteArray Stream(int seconds, int height) {
  const std::string dir = "/tmp/ostrel-view-bench";
  const int width = height * 16 / 9;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string rate = height > 720 ? "4M" : "2M";
  const std::string out = dir + "/live" + std::to_string(height) + "p25-" + std::to_string(seconds) + ".ts";
  struct stat st {};
  if (stat(out.c_str(), &st) != 0 || st.st_size == 0) {
    mkdir(dir.c_str(), 0700);
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
        ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t " + std::to_string(seconds) +
        " -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -x264-params keyint=25:min-keyint=25:scenecut=0 "
        "-b:v " + rate + " -maxrate " + rate + " -bufsize 1M -bsf:v filter_units=remove_types=6 -c:a pcm_mulaw -ar 8000 -ac 1 "
        "-af asetnsamples=n=800 -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 "
        "-omit_video_pes_length 0 -pes_payload_size 0 " +
        out;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  QFile f(QString::fromStdString(out));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PTS (ms) of a video PES starting in this packet, or -1.
int64_t VideoPtsOf(const uint8_t *p) {
  if (p[0] != 0x47 || !(p[1] & 0x40)) return -1;
  if ((((p[1] & 0x1F) << 8) | p[2]) != 0x100) return -1;
  size_t off = 4;
  if (p[3] & 0x20) off += 1 + p[4];
  if (off + 14 > 188 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1 || !(p[off + 7] & 0x80)) return -1;
  const uint8_t *t = p + off + 9;
  const uint64_t pts = (uint64_t(t[0] & 0x0E) << 29) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] & 0xFE) << 14) |
                       (uint64_t(t[3]) << 7) | (t[4] >> 1);
  return static_cast<int64_t>(pts / 90);
}

// The fake engine: a play is answered with its own media port, and the stream goes there.
class Engine {
 public:
  explicit Engine(QByteArray stream) : stream_(std::move(stream)), engine_({kEnginePort, kViewerPort}) {
    engine_.on(3, [this](const peer::EngineRequest &r) {
      const uint8_t window = r.U8(1).value_or(0);
      const uint16_t port = static_cast<uint16_t>(r.Le(8).value_or(0));
      startStream(window, port);
      // The real engine's reply for the simulated camera under the asked ID.
      peer::CameraKnobs camera;
      camera.camera_id = r.Text(2).value_or(camera.camera_id);
      return std::vector<peer::ScriptedReply>{{peer::replies::Play(window, camera, port), std::chrono::milliseconds(300)}};
    });
    engine_.on(9, [](const peer::EngineRequest &r) {
      return std::vector<peer::ScriptedReply>{{peer::replies::Stop(r.U8(1).value_or(0))}};
    });
    ok_ = engine_.start();
    lk::LinkConfig config;
    config.engine_port = kEnginePort;
    config.viewer_port = kViewerPort;
    config.listener_port = 18039;
    config.media_port_first = 44000;
    config.media_port_last = 44999;
    lk::LinkHooks hooks;
    hooks.media = &media_;
    ok_ = ok_ && lk::InitOSR(config, hooks) == 0;
  }
  ~Engine() {
    stop_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::thread &t : streams_)
        if (t.joinable()) t.join();
    }
    lk::StopOSR();
    engine_.stop();
  }
  bool ok() const { return ok_; }

  // When the stream of a channel sent the datagrams of the picture with this time (ms), or
  // nullopt before it started.
  std::optional<std::chrono::steady_clock::time_point> sentAt(int channel, int64_t ptsMs) {
    std::lock_guard<std::mutex> lock(clockMutex_);
    auto it = clocks_.find(channel);
    if (it == clocks_.end()) return std::nullopt;
    return it->second.first + std::chrono::milliseconds(ptsMs - it->second.second);
  }

 private:
  void startStream(int channel, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.emplace_back([this, channel, port] {
      peer::UdpSocket s;
      s.Share(engine_.socket());  // from the engine's port, as the engine forwards a stream
      std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the play reply first
      const auto *b = reinterpret_cast<const uint8_t *>(stream_.constData());
      const size_t n = static_cast<size_t>(stream_.size()) / 188 * 188;
      int64_t firstPts = -1;
      const auto start = std::chrono::steady_clock::now();
      for (size_t off = 0; off < n && !stop_.load(); off += 1316) {
        const size_t len = std::min<size_t>(1316, n - off);
        for (size_t k = 0; k < len; k += 188) {
          const int64_t pts = VideoPtsOf(b + off + k);
          if (pts < 0) continue;
          if (firstPts < 0) {
            firstPts = pts;
            std::lock_guard<std::mutex> lock(clockMutex_);
            clocks_[channel] = {start, firstPts};
          }
          std::this_thread::sleep_until(start + std::chrono::milliseconds(pts - firstPts));
        }
        s.SendTo(std::span<const uint8_t>(b + off, len), peer::Endpoint::Of("127.0.0.1", port));
      }
    });
  }

  QByteArray stream_;
  peer::FakeEngine engine_;
  TsMediaPath media_;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::thread> streams_;
  std::mutex clockMutex_;  // apart from mutex_, which the destructor holds while it joins the streams
  std::map<int, std::pair<std::chrono::steady_clock::time_point, int64_t>> clocks_;
  std::atomic<bool> stop_{false};
};

long RcvbufErrors() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::getline(in, values);
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "RcvbufErrors") return std::atol(value.c_str());
  }
  return -1;
}

// A memory line of /proc/self/status ("VmHWM:", the peak resident memory; "VmRSS:", the resident
// memory now), in MB.
double StatusMb(const std::string &key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  return 0;
}
double PeakRssMb() { return StatusMb("VmHWM:"); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs the event loop for ms as the application's own loop does: asleep between events, so the
// GUI thread leaves the cores to the decode workers and the GL rasterizer while it has nothing to do.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The six-tile wall with its first `tiles` tiles playing (none: the idle wall); the counters of
// pictures are over the playing tiles.
void RunWall(benchmark::State &state, int tiles, bool worker, int height, bool lan = false) {
  const bool playing = tiles > 0;
  SetDefaultDecodeThreading(worker ? DecodeThreading::kWorker : DecodeThreading::kGuiThread);
  TimedApp *app = App();
  if (app == nullptr) {
    state.SkipWithError("run ViewLive in a process of its own (--benchmark_filter=ViewLive)");
    return;
  }
  const int seconds = Seconds();
  const QByteArray ts = Stream(seconds + 5, height);
  if (ts.isEmpty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  lk::ResetLinkState();
  QTemporaryDir dir;
  std::vector<double> bins;
  std::vector<double> shown(static_cast<size_t>(std::max(tiles, 1)), 0);
  std::vector<double> latency;
  double decodedNotShown = 0, publishedNotShown = 0, keySkips = 0, dropEntries = 0, target = 0;
  long rcvbuf = 0;
  for (auto _ : state) {
    Engine engine(ts);
    if (!engine.ok()) {
      state.SkipWithError("cannot bind the loopback ports (run it in a namespace of its own)");
      return;
    }
    WallHooks h;
    h.mute = [](int, int) {};
    h.restoreDelayMs = -1;
    h.channelDataPath = dir.filePath("channelData.data");
    RightView wall(h);
    wall.resize(1200, 675);
    wall.show();
    wall.channelNumberChangeForView(6);
    if (lan) {
      // The LAN search's report, as the shared model takes it from the engine: every camera is on
      // this LAN.
      std::vector<std::string> found;
      for (int c = 0; c < tiles; ++c) {
        peer::replies::LanSearchEntry e;
        e.cam_id = "10000000" + std::to_string(c);
        e.ip = "192.168.1." + std::to_string(20 + c);
        found.push_back(peer::replies::LanSearchRecord(e));
      }
      const peer::Bytes report = peer::replies::LanSearch(found);
      lk::ShareData::instance()->handleDatagram(
          QByteArray(reinterpret_cast<const char *>(report.data()), static_cast<qsizetype>(report.size())));
    }
    if (playing) {
      for (int c = 0; c < tiles; ++c) {
        wall.setSelection(c);
        wall.playChannel(QString("cam %1").arg(c), QString("10000000%1").arg(c), "secret", QString());
      }
    }
    // Until every tile shows pictures (the first seconds buffer and open the decoders).
    QElapsedTimer wait;
    wait.start();
    while (playing && wait.elapsed() < 20000) {
      bool all = true;
      for (int c = 0; c < tiles; ++c) all = all && wall.tile(c)->playingVideo();
      if (all) break;
      Pump(20);
    }
    // A tile's first seconds are its start-up (the first buffer filling, sound starting); the
    // measurement is of the wall running.
    if (playing) Pump(kWarmUpMs);
    struct Tile {
      uint64_t shown = 0, decoded = 0, published = 0, skips = 0;
      uint32_t drops = 0;
    };
    auto now = [&](int c) {
      Tile t;
      if (EAGLView *v = wall.tile(c)->glView()) {
        // The player's counters are the worker's while a tick is on it.
        v->finishPendingTick();
        t.shown = v->picturesShown();
        t.decoded = v->player().counters().rowsDecoded;
        t.published = v->picturesDecoded();
        t.skips = v->player().counters().keyWaitSkips;
      }
      t.drops = MediaChannel(c).dropModeEntries.load();
      return t;
    };
    std::vector<Tile> before(kTiles);
    for (int c = 0; c < kTiles; ++c) before[c] = now(c);

    // Datagram-to-screen latency of every picture shown, beyond the channel's buffer target.
    bool measuring = false;
    for (int c = 0; c < kTiles; ++c) {
      if (EAGLView *v = wall.tile(c)->glView()) {
        v->setShownObserver([&, c](int64_t pts) {
          if (!measuring) return;
          const auto sent = engine.sentAt(c, pts);
          if (!sent) return;
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *sent).count();
          latency.push_back(ms);
          target = std::max(target, static_cast<double>(MediaChannel(c).bufferStartPtsms.load()));
        });
      }
    }
    const long errorsBefore = RcvbufErrors();
    const int measured = std::max(5, seconds - 10);
    measuring = true;
    app->record(true);
    Pump(measured * 1000);
    app->record(false);
    measuring = false;
    rcvbuf = RcvbufErrors() - errorsBefore;
    bins = app->bins();
    for (int c = 0; c < tiles; ++c) {
      const Tile after = now(c);
      shown[c] = static_cast<double>(after.shown - before[c].shown) / measured;
      decodedNotShown += static_cast<double>(after.decoded - before[c].decoded) - static_cast<double>(after.shown - before[c].shown);
      publishedNotShown += static_cast<double>(after.published - before[c].published) - static_cast<double>(after.shown - before[c].shown);
      keySkips += static_cast<double>(after.skips - before[c].skips);
      dropEntries += static_cast<double>(after.drops - before[c].drops);
    }
    for (int c = 0; c < kTiles; ++c)
      if (EAGLView *v = wall.tile(c)->glView()) v->setShownObserver({});
    for (int c = 0; c < kTiles; ++c) wall.tile(c)->stopChannel();
    Pump(200);
  }
  SetDefaultDecodeThreading(DecodeThreading::kWorker);
  state.counters["gui_busy_p50_ms"] = Percentile(bins, 0.50);
  // On a machine others load too, the p99 sits at the ceiling whoever draws; the p90 still tells.
  state.counters["gui_busy_p90_ms"] = Percentile(bins, 0.90);
  state.counters["gui_busy_p99_ms"] = Percentile(bins, 0.99);
  state.counters["p99_of_tick"] = Percentile(bins, 0.99) / 16.667;
  state.counters["shown_over_source_min"] = *std::min_element(shown.begin(), shown.end()) / 25.0;
  state.counters["shown_over_source_max"] = *std::max_element(shown.begin(), shown.end()) / 25.0;
  state.counters["rcvbuf_errors"] = static_cast<double>(rcvbuf);
  // Over the measured time, all tiles together.
  state.counters["decoded_not_shown"] = decodedNotShown;
  // Of those, the pictures a tick finished for the screen that a newer one replaced before a frame
  // drew them (the rest are the rows a tick decoded together, of which it keeps the last).
  state.counters["published_not_shown"] = publishedNotShown;
  state.counters["key_wait_skips"] = keySkips;
  state.counters["drop_mode_entries"] = dropEntries;
  // From the datagrams of a picture leaving the fake engine to the swap that shows it, against
  // the channels' buffer target.
  state.counters["latency_p50_ms"] = Percentile(latency, 0.50);
  state.counters["latency_p99_ms"] = Percentile(latency, 0.99);
  state.counters["buffer_target_ms"] = target;
  state.counters["latency_beyond_target_p99_ms"] = std::max(0.0, Percentile(latency, 0.99) - target);
  // The process's peak resident memory (each row runs in a process of its own, see make bench):
  // the six-tile row's less the idle row's, over six, is a playing tile's with its share of the
  // first picture and sound; less the one-tile row's, over five, a tile's own.
  state.counters["rss_peak_mb"] = PeakRssMb();
}

void ViewLive(benchmark::State &state) {
  RunWall(state, state.range(0) != 0 ? kTiles : 0, state.range(1) != 0, static_cast<int>(state.range(2)));
}
// Six 720p tiles decoding on their workers, on the GUI thread, and idle (the baseline); six 1080p
// tiles on their workers.
BENCHMARK(ViewLive)
    ->Args({1, 1, 720})
    ->Args({1, 0, 720})
    ->Args({0, 1, 720})
    ->Args({1, 1, 1080})
    ->ArgNames({"playing", "worker", "height"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Six 720p tiles of cameras the LAN search found: the LAN's short buffer.
[[maybe_unused]] benchmark::internal::Benchmark *const kLan =
    benchmark::RegisterBenchmark("ViewLive/lan:1",
                                 [](benchmark::State &state) {
                                   RunWall(state, kTiles, state.range(0) != 0, static_cast<int>(state.range(1)), true);
                                 })
        ->Args({1, 720})
        ->ArgNames({"worker", "height"})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

// One 720p tile decoding on its worker, the other five idle.
[[maybe_unused]] benchmark::internal::Benchmark *const kOneTile =
    benchmark::RegisterBenchmark("ViewLive/tiles:1",
                                 [](benchmark::State &state) {
                                   RunWall(state, 1, state.range(0) != 0, static_cast<int>(state.range(1)));
                                 })
        ->Args({1, 720})
        ->ArgNames({"worker", "height"})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

// ---- Play and stop, again and again ----

// The process's open descriptors, each with what it is: its link's target, and for a socket of
// the namespace's UDP table its local address.
std::map<int, std::string> OpenDescriptors() {
  std::map<std::string, std::string> udp;  // socket inode -> local address, as the table writes it
  {
    std::ifstream table("/proc/self/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      if (f.size() > 9) udp["socket:[" + f[9] + "]"] = "udp " + f[1];
    }
  }
  std::map<int, std::string> out;
  if (DIR *d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] == '.' || fd == own) continue;
      char target[256] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      std::string what = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
      if (auto it = udp.find(what); it != udp.end()) what += " " + it->second;
      out[fd] = what;
    }
    closedir(d);
  }
  return out;
}

double RssMb() { return StatusMb("VmRSS:"); }

// The viewer as main() wires it, with the real engine, plays one camera (a simulated one on
// 127.0.0.2 streaming 720p25, found through three rendezvous servers on 127.0.0.11-13) on its
// first tile, `cycles` times, each until the tile has shown a second of pictures. Each play ends
// with the tile's connect button, or (lost:1) with the camera going off the network until the
// tile sees it gone, its alert dismissed and the camera back, as a user replays after an outage.
// After each stop it prints the process's open descriptors and resident memory; the counters
// compare them with the start (before the first play) and with the fifth cycle, by when the
// process has made what it keeps for good (the wall's renderer, the sound context, the codecs, a
// second allocator arena for the decoding thread). At the end it lists the descriptors open then
// and not at the start.
void RunPlayStopCycles(benchmark::State &state, int cycles, bool lost) {
  TimedApp *app = App();
  if (app == nullptr) {
    state.SkipWithError("run ViewLive in a process of its own (--benchmark_filter=ViewLive)");
    return;
  }
  constexpr int kStreamSeconds = 20;
  const QByteArray ts = Stream(kStreamSeconds, 720);
  if (ts.isEmpty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  constexpr int kSettled = 5;
  std::vector<int> fds;
  std::vector<double> rss;
  std::map<int, std::string> atStart, atEnd;
  double rssAtStart = 0;
  for (auto _ : state) {
    peer::CameraKnobs k;
    k.camera_id = "123045256";
    k.password = "1234";
    k.stream = peer::Bytes(ts.begin(), ts.end());
    // About one second of stream a second.
    k.stream_gap = std::chrono::microseconds(int64_t{kStreamSeconds} * 1'000'000 / ((ts.size() + 1315) / 1316));
    peer::FakeCamera camera(k);
    if (!camera.start()) {
      state.SkipWithError("the camera cannot bind 127.0.0.2 (run it in a namespace of its own)");
      return;
    }
    std::vector<std::unique_ptr<peer::FakeRendezvous>> servers;
    for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(camera.registration(), 1, 5)) {
      servers.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
      if (!servers.back()->start()) {
        state.SkipWithError("a rendezvous server cannot bind 127.0.0.11-13");
        return;
      }
    }
    Settings settings;
    settings.set("rendezvous_1_ip", "127.0.0.11");
    settings.set("rendezvous_2_ip", "127.0.0.12");
    settings.set("rendezvous_3_ip", "127.0.0.13");
    settings.set("splash_ms", "1");
    SetCurrentSettings(settings);
    ostrel::app::ViewerWiring viewer;
    if (!viewer.start()) {
      state.SkipWithError("the viewer did not start");
      return;
    }
    Pump(1000);
    RightView *wall = viewer.wall();
    PlayerView *tile = wall->tile(0);
    atStart = OpenDescriptors();
    rssAtStart = RssMb();
    wall->setSelection(0);
    wall->playChannel("porch", QString::fromStdString(k.camera_id), QString::fromStdString(k.password), QString());
    for (int cycle = 0; cycle < cycles; ++cycle) {
      QElapsedTimer wait;
      wait.start();
      while (!tile->playingVideo() && wait.elapsed() < 30000) Pump(20);
      if (!tile->playingVideo()) {
        state.SkipWithError(
            ("play " + std::to_string(cycle + 1) + " shows nothing; the tile says " + tile->statusText().toStdString())
                .c_str());
        return;
      }
      Pump(1000);
      if (lost) {
        camera.stop();
        wait.restart();
        while (tile->isPlaying() && wait.elapsed() < 120000) Pump(50);
        if (QMessageBox *alert = tile->alert(); alert != nullptr && !alert->buttons().isEmpty())
          alert->buttons().first()->click();
        if (!camera.start()) {
          state.SkipWithError("the camera cannot bind 127.0.0.2 again");
          return;
        }
      } else {
        tile->button(kConnectButton)->click();
      }
      // The stop's reply, and the views and frames let go after the stop.
      Pump(500);
      fds.push_back(static_cast<int>(OpenDescriptors().size()));
      rss.push_back(RssMb());
      std::fprintf(stderr, "play %3d: %d descriptors, %.1f MB resident\n", cycle + 1, fds.back(), rss.back());
      // The user plays the tile's camera again: the connect button of the stopped tile.
      if (cycle + 1 < cycles) tile->button(kConnectButton)->click();
    }
    atEnd = OpenDescriptors();
    viewer.window()->quit();
    Pump(200);
  }
  for (const auto &[fd, what] : atEnd)
    if (auto it = atStart.find(fd); it == atStart.end() || it->second != what)
      std::fprintf(stderr, "open at the end and not at the start: %d %s\n", fd, what.c_str());
  const size_t last = fds.size() - 1, settled = std::min<size_t>(kSettled, fds.size()) - 1;
  state.counters["fds_at_start"] = static_cast<double>(atStart.size());
  state.counters["fds_after_first"] = fds.front();
  state.counters["fds_after_last"] = fds[last];
  state.counters["fds_most"] = *std::max_element(fds.begin(), fds.end());
  state.counters["rss_at_start_mb"] = rssAtStart;
  state.counters["rss_after_first_mb"] = rss.front();
  state.counters["rss_settled_mb"] = rss[settled];
  state.counters["rss_after_last_mb"] = rss[last];
  state.counters["rss_most_mb"] = *std::max_element(rss.begin() + static_cast<std::ptrdiff_t>(settled), rss.end());
  // What each cycle past the settled one kept, on average.
  state.counters["rss_per_cycle_kb"] =
      last > settled ? (rss[last] - rss[settled]) * 1024.0 / static_cast<double>(last - settled) : 0.0;
}

// 100 plays of one 720p camera on the first tile, each stopped with the tile's button; 20 ended
// by the camera going off the network (each takes the engine about 17 s to see).
[[maybe_unused]] benchmark::internal::Benchmark *const kCycles =
    benchmark::RegisterBenchmark("ViewLive/cycles",
                                 [](benchmark::State &state) {
                                   RunPlayStopCycles(state, static_cast<int>(state.range(0)), state.range(1) != 0);
                                 })
        ->Args({100, 0})
        ->Args({20, 1})
        ->ArgNames({"plays", "lost"})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
