// The viewer's engine link fed by the fake engine, in one process, against a plain recv loop on
// the same sockets measured in the same run.
//
//   LinkThroughput/full: 7 channels flooded with 1,316-byte datagrams for a second: datagrams
//     taken per second by OSRthread (null media path) and by the plain loop; `vs_plain` is the
//     ratio (goal: at least 0.8). `rcvbuf` is the media sockets' effective receive buffer.
//   LinkThroughput/4mbit: 7 channels at 4 Mbit/s each for two seconds: `loss` per channel.
//   LinkStall/<ms>: the media path blocks for <ms> every 2 s while 7 channels run at 4 Mbit/s;
//     `loss` over four seconds.
//   LinkFairness/<flood>: reply latency (sent by the engine to posted for the GUI thread), p50 and
//     p99 over 500 replies, with channel 0 idle (0) or flooded (1); goal: p99 flooded within 2x.
// Run inside tests/netns/run (make bench); loopback only.
// Needs the viewer library (ostrel_core) and the test peers: OSTREL_BENCH_VIEWER.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_replies.h"
#include "fake_engine.h"
#include "link/media_path.h"
#include "link/osr.h"
#include "base/log.h"

namespace {

using namespace ostrel::link;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t kViewerPort = 19038;
constexpr uint16_t kEnginePort = 19037;
constexpr uint16_t kMediaBase = 41000;
constexpr size_t kPayload = 1316;
constexpr size_t kFourMbit = 4'000'000 / 8;

class CountingPath final : public MediaPath {
 public:
  void feed(int channel, std::span<const uint8_t>, uint64_t) override {
    if (stall_ms_ > 0 && Clock::now() >= next_stall_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms_));
      next_stall_ = Clock::now() + 2s;
    }
    fed_[channel].fetch_add(1, std::memory_order_relaxed);
  }
  void resetForPlay(int) override {}
  void resetForPlayback(int) override {}
  void restartTimebase(int) override {}
  void resetOnStop(int) override {}
  uint64_t fed(int ch) const { return fed_[ch].load(); }
  uint64_t total() const {
    uint64_t n = 0;
    for (auto &f : fed_) n += f.load();
    return n;
  }
  void stallEvery2s(int ms) {
    stall_ms_ = ms;
    next_stall_ = Clock::now() + 2s;
  }

 private:
  std::atomic<uint64_t> fed_[kLiveChannels]{};
  int stall_ms_ = 0;
  Clock::time_point next_stall_;
};

struct PostLog {
  std::mutex mutex;
  std::vector<Clock::time_point> times;
  std::atomic<size_t> count{0};
};

// The engine's side: everything the link takes comes from the engine's port.
const peer::UdpSocket &EngineSocket() {
  static peer::UdpSocket engine = [] {
    peer::UdpSocket s;
    s.Bind(peer::Endpoint::Of("127.0.0.1", kEnginePort));
    return s;
  }();
  return engine;
}

// The link on the bench ports with a media socket per channel on kMediaBase + channel.
bool StartLink(CountingPath *path, PostLog *posts) {
  LinkConfig c;
  c.viewer_port = kViewerPort;
  c.engine_port = kEnginePort;
  LinkHooks hooks;
  hooks.media = path;
  hooks.post = [posts](std::function<void()>) {
    if (posts == nullptr) return;
    std::lock_guard lock(posts->mutex);
    posts->times.push_back(Clock::now());
    posts->count.fetch_add(1);
  };
  hooks.timer = nullptr;
  if (InitOSR(c, std::move(hooks)) != 0) return false;
  for (int ch = 0; ch < kLiveChannels; ++ch)
    QueueMediaSocket(ch, OpenMediaSocket(static_cast<uint16_t>(kMediaBase + ch)), MediaReset::kNone);
  for (int i = 0; i < 100 && LocalPortOf(av_fd_ipad[kLiveChannels - 1].load()) == 0; ++i)
    std::this_thread::sleep_for(1ms);
  return true;
}

int EffectiveRcvBuf() {
  int got = 0;
  socklen_t len = sizeof got;
  getsockopt(av_fd_ipad[0].load(), SOL_SOCKET, SO_RCVBUF, &got, &len);
  return got;
}

// 7 flooding senders for `duration`; the number sent.
uint64_t Flood(std::chrono::milliseconds duration) {
  std::vector<std::unique_ptr<peer::MediaGenerator>> gens;
  for (int ch = 0; ch < kLiveChannels; ++ch) {
    gens.push_back(std::make_unique<peer::MediaGenerator>(EngineSocket()));
    gens.back()->StartFlood(static_cast<uint16_t>(kMediaBase + ch), kPayload);
  }
  std::this_thread::sleep_for(duration);
  uint64_t sent = 0;
  for (auto &g : gens) {
    g->StopFlood();
    sent += g->next_seq();
  }
  return sent;
}

// 7 senders at 4 Mbit/s for `duration`; the number sent per channel.
std::vector<uint64_t> Paced(std::chrono::milliseconds duration) {
  std::vector<uint64_t> sent(kLiveChannels);
  std::vector<std::thread> threads;
  for (int ch = 0; ch < kLiveChannels; ++ch) {
    threads.emplace_back([&sent, ch, duration] {
      peer::MediaGenerator g(EngineSocket());
      sent[ch] = g.SendPaced(static_cast<uint16_t>(kMediaBase + ch), kFourMbit, duration, kPayload);
    });
  }
  for (auto &t : threads) t.join();
  return sent;
}

void SettleAndStop() {
  std::this_thread::sleep_for(200ms);
  StopOSR();
}

void LinkThroughputFull(benchmark::State &state) {
  debugFilter = 0;
  double link_rate = 0, plain_rate = 0;
  int rcvbuf = 0;
  for (auto _ : state) {
    // The plain loop: the same seven sockets, poll and one recv per ready socket.
    std::vector<int> fds;
    for (int ch = 0; ch < kLiveChannels; ++ch) fds.push_back(OpenMediaSocket(static_cast<uint16_t>(kMediaBase + ch)));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> plain{0};
    std::thread loop([&] {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      uint8_t buf[2048];
      while (!stop) {
        if (poll(p.data(), p.size(), 100) <= 0) continue;
        for (auto &e : p)
          if ((e.revents & POLLIN) && recv(e.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) plain.fetch_add(1);
      }
    });
    auto t0 = Clock::now();
    Flood(1000ms);
    std::this_thread::sleep_for(100ms);
    stop = true;
    loop.join();
    plain_rate = static_cast<double>(plain.load()) / std::chrono::duration<double>(Clock::now() - t0).count();
    for (int fd : fds) close(fd);

    CountingPath path;
    if (!StartLink(&path, nullptr)) {
      state.SkipWithError("link did not start");
      return;
    }
    rcvbuf = EffectiveRcvBuf();
    t0 = Clock::now();
    Flood(1000ms);
    std::this_thread::sleep_for(100ms);
    link_rate = static_cast<double>(path.total()) / std::chrono::duration<double>(Clock::now() - t0).count();
    SettleAndStop();
  }
  state.counters["link_dgram_s"] = link_rate;
  state.counters["plain_dgram_s"] = plain_rate;
  state.counters["vs_plain"] = plain_rate > 0 ? link_rate / plain_rate : 0;
  state.counters["rcvbuf"] = rcvbuf;
}
BENCHMARK(LinkThroughputFull)->Name("LinkThroughput/full")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void LinkThroughput4Mbit(benchmark::State &state) {
  debugFilter = 0;
  uint64_t lost = 0, sent_all = 0;
  for (auto _ : state) {
    CountingPath path;
    if (!StartLink(&path, nullptr)) {
      state.SkipWithError("link did not start");
      return;
    }
    std::vector<uint64_t> sent = Paced(2000ms);
    std::this_thread::sleep_for(200ms);
    for (int ch = 0; ch < kLiveChannels; ++ch) {
      lost += sent[ch] - std::min<uint64_t>(sent[ch], path.fed(ch));
      sent_all += sent[ch];
    }
    SettleAndStop();
  }
  state.counters["sent"] = static_cast<double>(sent_all);
  state.counters["loss"] = static_cast<double>(lost);
}
BENCHMARK(LinkThroughput4Mbit)->Name("LinkThroughput/4mbit")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void LinkStall(benchmark::State &state) {
  debugFilter = 0;
  uint64_t lost = 0, sent_all = 0;
  for (auto _ : state) {
    CountingPath path;
    path.stallEvery2s(static_cast<int>(state.range(0)));
    if (!StartLink(&path, nullptr)) {
      state.SkipWithError("link did not start");
      return;
    }
    std::vector<uint64_t> sent = Paced(4000ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0) + 300));
    for (int ch = 0; ch < kLiveChannels; ++ch) {
      lost += sent[ch] - std::min<uint64_t>(sent[ch], path.fed(ch));
      sent_all += sent[ch];
    }
    SettleAndStop();
  }
  state.counters["sent"] = static_cast<double>(sent_all);
  state.counters["loss"] = static_cast<double>(lost);
}
BENCHMARK(LinkStall)->Arg(50)->Arg(200)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void LinkFairness(benchmark::State &state) {
  debugFilter = 0;
  std::vector<double> latencies;
  int lost = 0;  // replies not posted within a second
  for (auto _ : state) {
    CountingPath path;
    PostLog posts;
    if (!StartLink(&path, &posts)) {
      state.SkipWithError("link did not start");
      return;
    }
    peer::MediaGenerator flood(EngineSocket());
    if (state.range(0) != 0) flood.StartFlood(kMediaBase);
    const peer::UdpSocket &engine = EngineSocket();
    // The engine's window-closed notice, held to the real engine: a connection notice the link
    // posts for the GUI thread, as every timed reply must be.
    peer::Bytes notice = peer::replies::WindowClosed(3);
    for (size_t i = 0; i < 500; ++i) {
      auto t0 = Clock::now();
      engine.SendTo(notice, peer::Endpoint::Of("127.0.0.1", kViewerPort));
      while (posts.count.load() <= i && Clock::now() - t0 < 1s) std::this_thread::yield();
      if (posts.count.load() <= i) ++lost;
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    flood.StopFlood();
    SettleAndStop();
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["lost"] = lost;
}
BENCHMARK(LinkFairness)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
