// Model test of the robust media transport: a simulated camera that slides its window on ACKs and
// resends the original datagrams of every NACKed range, over a link that loses, reorders and
// duplicates datagrams, against one engine window driven by a manual clock (no sockets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "core/frame_buffer.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "wsqc/engine_state.h"

namespace {

constexpr int kModelMediaFd = 7101;
constexpr int kModelVlcFd = 7102;
constexpr uint32_t kModelStart = 0xFFFF0000u;
constexpr uint32_t kUnit = 188;

uint64_t g_clock;
uint64_t ModelClock() { return g_clock; }

std::vector<std::vector<uint8_t>> g_to_camera;  // ACK/NACK datagrams sent this tick
std::vector<uint8_t> g_forwarded;
size_t g_forward_calls_over_limit;
size_t g_forward_calls_not_whole;

ssize_t ModelSend(int fd, const void *buf, size_t len, const sockaddr_in *) {
  const auto *p = static_cast<const uint8_t *>(buf);
  if (fd == kModelVlcFd) {
    if (len > 1316) ++g_forward_calls_over_limit;
    if (len % kUnit != 0) ++g_forward_calls_not_whole;
    g_forwarded.insert(g_forwarded.end(), p, p + len);
  } else {
    g_to_camera.emplace_back(p, p + len);
  }
  return static_cast<ssize_t>(len);
}

uint32_t ReadBe32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Knobs {
  double loss;        // each direction
  double dup = 0.02;  // camera to engine
  int reorder;        // how far back a datagram may be slipped in the link queue
  uint32_t resend_delay_ms;
  uint8_t window_code;
  int per_ms;  // datagrams the camera may send per millisecond
};

struct Datagram {
  uint32_t rel;  // offset from the stream's start
  std::vector<uint8_t> bytes;
};

struct InFlight {
  uint64_t due;
  std::vector<uint8_t> bytes;
};

// Random bytes drawn once; each stream takes them from a random starting point.
const std::vector<uint8_t> &RandomPool() {
  static const std::vector<uint8_t> pool = [] {
    std::vector<uint8_t> v(1u << 22);
    std::mt19937 r(12345);
    for (size_t i = 0; i < v.size(); i += 4) {
      uint32_t x = r();
      std::memcpy(&v[i], &x, 4);
    }
    return v;
  }();
  return pool;
}

// One stream: TS-sized frames cut into 1,128-byte payloads (a frame's last a shorter multiple of
// 188), numbered from 1, the window code in every datagram.
std::vector<Datagram> MakeStream(std::mt19937 &rng, uint32_t total, uint8_t code, std::vector<uint8_t> *source) {
  std::vector<Datagram> out;
  source->clear();
  uint32_t rel = 0;
  uint16_t frame = 1;
  const std::vector<uint8_t> &pool = RandomPool();
  size_t pick = rng() % pool.size();
  std::uniform_int_distribution<uint32_t> units(1, 256);  // frames of 188 bytes to 48 KB
  while (rel < total) {
    const uint32_t size = units(rng) * kUnit;
    const bool key = frame % 30 == 1;
    for (uint32_t done = 0; done < size;) {
      const uint32_t len = std::min<uint32_t>(1128, size - done);
      Datagram d;
      d.rel = rel + done;
      d.bytes.assign(32 + len, 0);
      uint8_t *b = d.bytes.data();
      b[0] = 0x21, b[1] = 0x43, b[2] = 0x65, b[3] = 0x87;
      const uint32_t off = kModelStart + d.rel;
      b[4] = static_cast<uint8_t>(off >> 24), b[5] = static_cast<uint8_t>(off >> 16);
      b[6] = static_cast<uint8_t>(off >> 8), b[7] = static_cast<uint8_t>(off);
      b[16] = static_cast<uint8_t>(frame);
      b[20] = static_cast<uint8_t>(frame >> 8), b[21] = static_cast<uint8_t>(frame);
      b[28] = static_cast<uint8_t>((done == 0 ? ROBUST_FLAG_FRAME_START : 0) |
                                   (done + len == size ? ROBUST_FLAG_FRAME_END : 0) |
                                   (key ? ROBUST_FLAG_KEY_FRAME : 0));
      b[29] = code;
      b[30] = static_cast<uint8_t>(len >> 8), b[31] = static_cast<uint8_t>(len);
      for (uint32_t i = 0; i < len; ++i, pick = (pick + 1) % pool.size()) b[32 + i] = pool[pick];
      source->insert(source->end(), b + 32, b + 32 + len);
      out.push_back(std::move(d));
      done += len;
    }
    rel += size;
    ++frame;
  }
  return out;
}

class RobustModelTest : public ::testing::TestWithParam<int> {
 protected:
  engine_state::Kept kept_;
  SOCKFD_INFO_NAME *slot_ = &Msockfd.sock[0];

  void SetUp() override {
    SetClockSource(ModelClock);
    RobustSendHook = ModelSend;
    saved_level_ = debugLevel.load();
    debugLevel = 0;  // the losses drive error lines; the checks below say what matters
    InitMsockfd(&Msockfd);
    InitWindowInfo();
  }
  void TearDown() override {
    for (auto &w : windowInfo) delete[] w.robust_ctx.p_buffer;
    InitWindowInfo();
    InitMsockfd(&Msockfd);
    SetClockSource(nullptr);
    RobustSendHook = RobustDefaultSend;
    debugLevel = saved_level_;
  }

  void OpenWindow() {
    for (auto &w : windowInfo) delete[] w.robust_ctx.p_buffer;
    InitWindowInfo();
    InitMsockfd(&Msockfd);
    slot_->sock_flags = SOCK_FLAG_IN_USE;
    slot_->sockfd = kModelMediaFd;
    slot_->vlc_sockfd = kModelVlcFd;
    slot_->state = STATE_MEDIA;
    slot_->sockfd_type = SOCKFD_TYPE_CAMERA;
    windowInfo[0].sock_info[1] = slot_;
    windowInfo[0].win_mode = WIN_MODE_UDP;
  }

  // Runs one stream to its end; false (with a failure recorded) when it does not finish.
  bool RunStream(std::mt19937 &rng, const Knobs &k, uint32_t total) {
    std::vector<uint8_t> source;
    const std::vector<Datagram> dgs = MakeStream(rng, total, k.window_code, &source);
    const uint32_t w = RobustWindowSize(k.window_code, 0);
    const uint32_t cam_window = w * 1128;
    const uint32_t length = static_cast<uint32_t>(source.size());
    std::vector<uint8_t> delivered(length / kUnit, 0);

    std::deque<InFlight> to_engine, to_cam;
    struct Resend {
      uint64_t due;
      size_t first, last;
      uint8_t count;
    };
    std::deque<Resend> resends;
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<int> slip(0, k.reorder);
    std::uniform_int_distribution<int> jitter(0, 2);

    size_t next = 0;          // next datagram never sent
    uint32_t cam_acked = 0;   // relative, what the camera believes is delivered
    bool have_ack = false;
    uint32_t last_ack = kModelStart;
    bool wrapped = false;
    g_forwarded.clear();
    g_to_camera.clear();

    auto first_at = [&](uint32_t rel) {
      return static_cast<size_t>(std::partition_point(dgs.begin(), dgs.end(),
                                                      [&](const Datagram &d) { return d.rel + d.bytes.size() - 32 <= rel; }) -
                                 dgs.begin());
    };
    auto send = [&](const std::vector<uint8_t> &bytes) {
      if (coin(rng) < k.loss) return;
      int copies = coin(rng) < k.dup ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        size_t back = std::min<size_t>(to_engine.size(), static_cast<size_t>(slip(rng)));
        to_engine.insert(to_engine.end() - static_cast<std::ptrdiff_t>(back),
                         InFlight{g_clock + 1 + static_cast<uint64_t>(jitter(rng)), bytes});
      }
    };

    const uint64_t deadline = g_clock + 3'600'000;
    while (g_forwarded.size() < length) {
      if (g_clock > deadline) {
        ADD_FAILURE() << "stream did not finish: forwarded " << g_forwarded.size() << " of " << length;
        return false;
      }
      ++g_clock;
      // Camera: resends that are due, then new data inside its window.
      while (!resends.empty() && resends.front().due <= g_clock) {
        Resend r = resends.front();
        resends.pop_front();
        for (size_t i = r.first; i < r.last && i < next; ++i) {
          std::vector<uint8_t> b = dgs[i].bytes;
          b[22] = r.count;
          send(b);
        }
      }
      for (int n = 0; n < k.per_ms && next < dgs.size() && dgs[next].rel - cam_acked < cam_window; ++n)
        send(dgs[next++].bytes);

      // Link to the engine.
      while (!to_engine.empty() && to_engine.front().due <= g_clock) {
        std::vector<uint8_t> b = std::move(to_engine.front().bytes);
        to_engine.pop_front();
        const uint32_t rel = ReadBe32(b.data() + 4) - kModelStart;
        for (uint32_t u = rel / kUnit; u < (rel + b.size() - 32) / kUnit; ++u) delivered[u] = 1;
        EXPECT_GE(RobustProcess(slot_, b.data(), static_cast<int>(b.size()), nullptr), -1);
      }
      PlayOutGeneric(&Msockfd);
      RobustAskResendCheckGeneric(&Msockfd);
      EXPECT_EQ(RunPendingWindowCloses(), 0);

      // What the engine sent, checked as it leaves, then carried to the camera.
      for (auto &c : g_to_camera) {
        EXPECT_EQ(c.size(), 32u);
        const uint32_t a = ReadBe32(c.data() + 8), n = ReadBe32(c.data() + 12);
        if (c[28] & ROBUST_FLAG_ACK) {
          EXPECT_EQ(a, n);
          EXPECT_GE(static_cast<int32_t>(n - last_ack), 0) << "ACK moved back from " << last_ack << " to " << n;
          if (last_ack > 0xFF000000u && n < 0x01000000u) wrapped = true;
          last_ack = n;
        } else {
          const uint32_t ra = a - kModelStart, rn = n - kModelStart;
          EXPECT_LT(ra, rn);
          EXPECT_LE(rn, length);
          for (uint32_t u = ra / kUnit; u < rn / kUnit && u < delivered.size(); ++u)
            if (delivered[u]) {
              ADD_FAILURE() << "NACK [" << ra << ", " << rn << ") names received unit " << u;
              break;
            }
        }
        if (coin(rng) >= k.loss) to_cam.push_back(InFlight{g_clock + 1, c});
      }
      g_to_camera.clear();
      while (!to_cam.empty() && to_cam.front().due <= g_clock) {
        std::vector<uint8_t> c = std::move(to_cam.front().bytes);
        to_cam.pop_front();
        const uint32_t ra = ReadBe32(c.data() + 8) - kModelStart, rn = ReadBe32(c.data() + 12) - kModelStart;
        if (c[28] & ROBUST_FLAG_ACK) {
          if (!have_ack || static_cast<int32_t>(rn - cam_acked) > 0) {
            cam_acked = rn;
            have_ack = true;
          } else if (rn == cam_acked && next > 0 && dgs[next - 1].rel + dgs[next - 1].bytes.size() - 32 > cam_acked) {
            send(dgs[next - 1].bytes);  // a repeated ACK while data is out: probe with the newest
          }
        } else {
          resends.push_back(Resend{g_clock + k.resend_delay_ms, first_at(ra), first_at(rn - 1) + 1, c[22]});
        }
      }
    }
    EXPECT_TRUE(g_forwarded == source) << "forwarded bytes differ from the camera's stream";
    EXPECT_TRUE(wrapped) << "the acknowledged offset never crossed 0";
    EXPECT_EQ(g_forward_calls_over_limit, 0u);
    EXPECT_EQ(g_forward_calls_not_whole, 0u);
    return !HasFailure();
  }

  uint32_t saved_level_ = 0;
};

TEST_P(RobustModelTest, ForwardedStreamEqualsSourceUnderLoss) {
  const int loss_pct = GetParam();
  const uint8_t codes[] = {0x40, 0x80, 0xC8, 0xF9};
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", loss " << loss_pct << " %");
    std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(loss_pct));
    Knobs k;
    k.loss = loss_pct / 100.0;
    k.reorder = static_cast<int>(rng() % 9);
    k.resend_delay_ms = 1 + rng() % 50;
    k.window_code = codes[rng() % 4];
    k.per_ms = 4 + static_cast<int>(rng() % 5);
    g_clock = 1'000'000;
    g_forward_calls_over_limit = 0;
    g_forward_calls_not_whole = 0;
    OpenWindow();
    // Two streams on the same window: the second starts over at 0xFFFF0000 after a reset, as an
    // SD-card restart does, so each seed crosses offset 0 twice and wraps the ring many times.
    constexpr uint32_t kStreamBytes = 1'600'000;
    bool ok = RunStream(rng, k, kStreamBytes);
    if (ok) {
      const auto &ctx = windowInfo[0].robust_ctx;
      EXPECT_GE(kStreamBytes / static_cast<uint32_t>(ctx.buffer_end - ctx.p_buffer), 2u) << "the ring wraps";
      ClearAllLinkList(0);
      ok = RunStream(rng, k, kStreamBytes);
    }
    if (!ok) return;  // the first failing seed is enough
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, RobustModelTest, ::testing::Values(0, 1, 5, 10),
                         [](const testing::TestParamInfo<int> &i) { return std::to_string(i.param) + "pct"; });

}  // namespace
