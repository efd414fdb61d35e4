// Robust media transport, one window at a time: a fake media slot whose sends are captured, a
// manual clock, and ACK/NACK datagrams compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_buffer.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "wsqc/engine_state.h"

namespace {

// These descriptors are never opened. The send hook and the Control and Forwarded filters tell the
// camera socket from the viewer socket only by these numbers.
constexpr int kMediaFd = 7001;
constexpr int kVlcFd = 7002;
// Streams start 65,536 bytes below 2^32, so their offsets wrap past zero early.
constexpr uint32_t kStart = 0xFFFF0000u;
constexpr uint8_t kS = ROBUST_FLAG_FRAME_START;
constexpr uint8_t kE = ROBUST_FLAG_FRAME_END;

// Manual time in milliseconds, read by the engine through SetClockSource; tests move it by adding
// to it.
uint64_t g_now;
uint64_t ManualClock() { return g_now; }

struct Sent {
  int fd;
  std::vector<uint8_t> bytes;
};
// Every datagram the engine sends, in order, with its socket.
std::vector<Sent> g_sent;
int g_forward_errno;  // non-zero: sends to the viewer fail with -1 and this errno

// Installed as RobustSendHook, it records each send and returns its full length. For the viewer
// socket while g_forward_errno is set, it instead returns -1 with that errno and records nothing.
ssize_t CaptureSend(int fd, const void *buf, size_t len, const sockaddr_in *) {
  if (fd == kVlcFd && g_forward_errno != 0) {
    errno = g_forward_errno;
    return -1;
  }
  const auto *p = static_cast<const uint8_t *>(buf);
  g_sent.push_back({fd, std::vector<uint8_t>(p, p + len)});
  return static_cast<ssize_t>(len);
}

// The camera's stream: every byte a function of its offset, so any misplaced byte shows.
uint8_t StreamByte(uint32_t off) { return static_cast<uint8_t>((off * 2654435761u) >> 24); }

std::vector<uint8_t> StreamBytes(uint32_t from, uint32_t len) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = StreamByte(from + i);
  return v;
}

// One camera datagram: offset, payload length, frame number, flags, and the resend count for byte
// 22. code is the window code for byte 29 (0x10 gives W = 16). high is byte 23, which code 0xFF
// reads.
struct D {
  uint32_t off;
  uint32_t len;
  uint16_t fno;
  uint8_t flags = 0;
  uint8_t resend = 0;
  uint8_t code = 0x10;
  uint8_t high = 0;
};

// Lays out the 32-byte header: a four-byte marker, the offset big-endian at 4, the frame number at
// 20, the resend count at 22, byte 23, flags at 28, window code at 29 and payload length at 30.
// The stream's bytes for that offset follow.
std::vector<uint8_t> Make(const D &d) {
  std::vector<uint8_t> b(32 + d.len, 0);
  b[0] = 0x21;
  b[1] = 0x43;
  b[2] = 0x65;
  b[3] = 0x87;
  b[4] = static_cast<uint8_t>(d.off >> 24);
  b[5] = static_cast<uint8_t>(d.off >> 16);
  b[6] = static_cast<uint8_t>(d.off >> 8);
  b[7] = static_cast<uint8_t>(d.off);
  b[20] = static_cast<uint8_t>(d.fno >> 8);
  b[21] = static_cast<uint8_t>(d.fno);
  b[22] = d.resend;
  b[23] = d.high;
  b[28] = d.flags;
  b[29] = d.code;
  b[30] = static_cast<uint8_t>(d.len >> 8);
  b[31] = static_cast<uint8_t>(d.len);
  for (uint32_t i = 0; i < d.len; ++i) b[32 + i] = StreamByte(d.off + i);
  return b;
}

void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 24);
  v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8);
  v[at + 3] = static_cast<uint8_t>(x);
}

// The cumulative ACK as the engine must send it: the same offset at 8 and at 12, with flag 0x80 at
// byte 28.
std::vector<uint8_t> AckBytes(uint32_t v) {
  std::vector<uint8_t> b(32, 0);
  b[0] = 0x21, b[1] = 0x43, b[2] = 0x65, b[3] = 0x87;
  Put32(b, 8, v);
  Put32(b, 12, v);
  b[28] = 0x80;
  return b;
}

// A NACK for [ack, nack), with its request count at byte 22 and no flag bits.
std::vector<uint8_t> NackBytes(uint32_t ack, uint32_t nack, uint8_t count) {
  std::vector<uint8_t> b(32, 0);
  b[0] = 0x21, b[1] = 0x43, b[2] = 0x65, b[3] = 0x87;
  Put32(b, 8, ack);
  Put32(b, 12, nack);
  b[22] = count;
  return b;
}

uint32_t Be32At(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Fixture: window 0 with slot 0 as its UDP camera slot in media state, wired to the fake
// descriptors.
class RobustTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  SOCKFD_INFO_NAME *slot_ = &Msockfd.sock[0];
  INTERNAL_SOCK_T &win_ = windowInfo[0];

  void SetUp() override {
    // Each test starts in a second of its own, so the per-second error-line quota is fresh.
    static uint64_t run = 0;
    g_now = 5'000'000 + 10'000 * ++run;
    SetClockSource(ManualClock);
    RobustSendHook = CaptureSend;
    g_sent.clear();
    g_forward_errno = 0;
    // The hold flags are globals, so a test that sets them would otherwise hold the next test.
    g_playbackmode = 0;
    g_pause_robust_buffering = 0;
    saved_level_ = debugLevel.load();
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    slot_->sock_flags = SOCK_FLAG_IN_USE;
    slot_->sockfd = kMediaFd;
    slot_->vlc_sockfd = kVlcFd;
    slot_->state = STATE_MEDIA;
    slot_->sockfd_type = SOCKFD_TYPE_CAMERA;
    win_.sock_info[1] = slot_;
    win_.win_mode = WIN_MODE_UDP;
  }

  void TearDown() override {
    // Runs any closes still pending first, then frees every ring and resets both tables, the clock
    // and the send hook.
    RunPendingWindowCloses();
    for (auto &w : windowInfo) delete[] w.robust_ctx.p_buffer;
    InitWindowInfo();
    InitMsockfd(&Msockfd);
    SetClockSource(nullptr);
    RobustSendHook = RobustDefaultSend;
    g_playbackmode = 0;
    g_pause_robust_buffering = 0;
    debugLevel = saved_level_;
  }

  ROBUST_CONTEXT_T &ctx() { return win_.robust_ctx; }
  FRAME_CONTEXT_T &fctx() { return win_.frame_ctx; }
  // Ring length in bytes, (W + 256) × 1,128, as the window-code test checks.
  size_t RingSize() { return static_cast<size_t>(ctx().buffer_end - ctx().p_buffer); }

  // Passes one datagram to the engine as arriving on slot 0 and returns RobustProcess's code.
  int Feed(const D &d) {
    auto b = Make(d);
    return RobustProcess(slot_, b.data(), static_cast<int>(b.size()), nullptr);
  }
  // One engine pass: play out complete frames, then send any NACKs or repeated ACKs that are due.
  void Scan() {
    PlayOutGeneric(&Msockfd);
    RobustAskResendCheckGeneric(&Msockfd);
  }
  static std::vector<std::vector<uint8_t>> Control() {
    std::vector<std::vector<uint8_t>> out;
    for (auto &s : g_sent)
      if (s.fd == kMediaFd) out.push_back(s.bytes);
    return out;
  }
  static std::vector<uint8_t> Forwarded() {
    std::vector<uint8_t> out;
    for (auto &s : g_sent)
      if (s.fd == kVlcFd) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    return out;
  }
  static std::vector<size_t> ForwardSizes() {
    std::vector<size_t> out;
    for (auto &s : g_sent)
      if (s.fd == kVlcFd) out.push_back(s.bytes.size());
    return out;
  }
  // A camera that answers every NACK sent so far with the original datagrams of its range.
  int AnswerNacks(const std::vector<D> &originals, size_t *seen) {
    // *seen keeps the index of the next unanswered control datagram across calls, so each NACK is
    // answered once; ACKs (flag 0x80) are skipped.
    auto ctl = Control();
    int resent = 0;
    for (; *seen < ctl.size(); ++*seen) {
      const auto &c = ctl[*seen];
      if (c[28] & 0x80) continue;
      uint32_t a = Be32At(c, 8), n = Be32At(c, 12);
      for (D d : originals) {
        // Unsigned distance tests membership in [a, n) across the wrap. With a = 0xFFFFF000 and n
        // = 0x100, offset 0x50 gives 0x1050 < 0x1100, so it is in range.
        if (d.off - a < n - a) {
          d.resend = c[22];
          Feed(d);
          ++resent;
        }
      }
    }
    return resent;
  }

  uint32_t saved_level_ = 0;
};

// ---- datagram checks ----

TEST_F(RobustTest, DatagramChecksRejectBadInput) {
  // Slot 1 is in use but bound to no window, which the -4 row needs.
  SOCKFD_INFO_NAME *stranger = &Msockfd.sock[1];
  stranger->sock_flags = SOCK_FLAG_IN_USE;
  struct Row {
    const char *name;
    std::function<int()> run;
    int rc;
  };
  // The codes tell the failures apart. -1 is for a null slot, null bytes or zero length. -3 is for
  // fewer than 32 bytes or a length field that disagrees with the datagram. -2 is for a wrong
  // marker, and -4 for a slot outside every window.
  std::vector<Row> rows = {
      {"null slot", [&] { auto b = Make({kStart, 188, 1, kS}); return RobustProcess(nullptr, b.data(), 220, nullptr); },
       -1},
      {"length 0", [&] { auto b = Make({kStart, 188, 1, kS}); return RobustProcess(slot_, b.data(), 0, nullptr); }, -1},
      {"null bytes", [&] { return RobustProcess(slot_, nullptr, 40, nullptr); }, -1},
      {"31 bytes", [&] { auto b = Make({kStart, 0, 1, kS}); return RobustProcess(slot_, b.data(), 31, nullptr); }, -3},
      {"wrong marker",
       [&] {
         auto b = Make({kStart, 188, 1, kS});
         b[3] = 0x88;
         return RobustProcess(slot_, b.data(), static_cast<int>(b.size()), nullptr);
       },
       -2},
      {"length field disagrees",
       [&] {
         auto b = Make({kStart, 188, 1, kS});
         b[31] = 0x78;  // says 376
         return RobustProcess(slot_, b.data(), static_cast<int>(b.size()), nullptr);
       },
       -3},
      {"slot of no window",
       [&] { auto b = Make({kStart, 188, 1, kS}); return RobustProcess(stranger, b.data(), 220, nullptr); }, -4},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.run(), r.rc);
  }
  // None of these sent anything or allocated the ring.
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(ctx().p_buffer, nullptr) << "no bad datagram creates robust state";

  // A payload that is not whole transport-stream packets is taken by the window but not stored.
  EXPECT_EQ(Feed({kStart, 100, 1, kS | kE}), 0);
  // The ring is created on this first accepted datagram. Because 100 is not a multiple of 188,
  // expected_offset stays at kStart and nothing is acknowledged.
  EXPECT_NE(ctx().p_buffer, nullptr);
  EXPECT_EQ(ctx().expected_offset, kStart);
  EXPECT_TRUE(g_sent.empty());
}

// ---- in-order data ----

TEST_F(RobustTest, FirstDatagramIsAcknowledgedAtOnceAndFrameOnePlays) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE | ROBUST_FLAG_KEY_FRAME}), 0);
  // Bytes 8 to 15 carry 0xFFFF0468, which is kStart + 1,128, twice; flag 0x80 sits at byte 28.
  const std::vector<uint8_t> ack = {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0xFF, 0xFF, 0x04, 0x68, 0xFF, 0xFF, 0x04, 0x68,
                                    0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0,    0,    0x80, 0,    0,    0};
  ASSERT_EQ(Control().size(), 1u);
  EXPECT_EQ(Control()[0], ack);
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128));
  EXPECT_EQ(ForwardSizes(), (std::vector<size_t>{1128}));
  EXPECT_EQ(slot_->rx_seq, kStart);
  EXPECT_EQ(slot_->play_frame_no, 1u);
  EXPECT_EQ(fctx().played_end, kStart + 1128);
  EXPECT_EQ(fctx().frame_cnt, 0);
  // A key frame sets WIN_FLAG_FIRST_KEY, and last_frame_sec is the clock in whole seconds.
  EXPECT_TRUE(win_.win_flags & WIN_FLAG_FIRST_KEY);
  EXPECT_EQ(win_.last_frame_sec, static_cast<uint32_t>(g_now / 1000));
}

TEST_F(RobustTest, StreamWrapsPastZeroAndFramesWrapTheRingInTwoCalls) {
  // Frames of three datagrams (3,384 bytes); the ring of W = 16 holds 272 x 1,128 bytes, so
  // frame 91 (index 90) starts 2,256 bytes before the ring's end.
  const uint32_t kFrames = 100;
  uint32_t off = kStart;
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (int k = 0; k < 3; ++k) {
      uint8_t fl = (k == 0 ? kS : 0) | (k == 2 ? kE : 0);
      ASSERT_EQ(Feed({off, 1128, static_cast<uint16_t>(f + 1), fl}), 0) << "frame " << f << " part " << k;
      off += 1128;
    }
  }
  // 300 datagrams × 1,128 = 338,400 bytes, far past the 65,536 bytes to the wrap.
  EXPECT_LT(off, kStart) << "the offsets wrapped past 0";
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, kFrames * 3384));
  auto ctl = Control();
  // One cumulative ACK per datagram, the last covering the whole stream.
  ASSERT_EQ(ctl.size(), kFrames * 3);
  EXPECT_EQ(ctl.back(), AckBytes(off));
  auto sizes = ForwardSizes();
  for (size_t s : sizes) {
    EXPECT_LE(s, 1316u);
    EXPECT_EQ(s % 188, 0u);
  }
  // Every frame goes out as 1,316 + 1,316 + 752, except the one split at the ring's end.
  ASSERT_EQ(sizes.size(), kFrames * 3);
  // Frame index 90 begins 2,256 bytes before the ring's end. That tail goes out as 1,316 + 940,
  // and the remaining 1,128 bytes from the ring's start. The frame before it shows the usual cut.
  EXPECT_EQ(std::vector<size_t>(sizes.begin() + 270, sizes.begin() + 273), (std::vector<size_t>{1316, 940, 1128}));
  EXPECT_EQ(std::vector<size_t>(sizes.begin() + 267, sizes.begin() + 270), (std::vector<size_t>{1316, 1316, 752}));
}

// ---- gaps and requests ----

TEST_F(RobustTest, GapBeforeFirstDatagramIsAskedOnNextPassThenEvery500ms) {
  // A first datagram at kStart + 1,128 leaves [kStart, kStart + 1,128) missing. That makes one gap
  // whose data place is the ring's start, with p_write past both units.
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, 0}), 0);
  EXPECT_TRUE(g_sent.empty()) << "nothing is sent when a gap opens";
  ASSERT_EQ(ctx().lost_cnt, 1);
  const ROBUST_LINKLIST_NAME_T *g = ctx().p_lost_head;
  EXPECT_EQ(g->ack, kStart);
  EXPECT_EQ(g->nack, kStart + 1128);
  EXPECT_EQ(g->resend_cnt, 1);
  EXPECT_EQ(g->p_data, ctx().p_buffer);
  EXPECT_EQ(ctx().p_write, ctx().p_buffer + 2256);
  EXPECT_EQ(std::memcmp(ctx().p_buffer + 1128, StreamBytes(kStart + 1128, 1128).data(), 1128), 0);

  // The first scan sends count 2 at byte 22, one more than the gap's resend_cnt of 1.
  Scan();
  const std::vector<uint8_t> nack = {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x68,
                                     0,    0,    0,    0,    0, 0, 2, 0, 0,    0,    0,    0,    0,    0,    0,    0};
  ASSERT_EQ(Control().size(), 1u);
  EXPECT_EQ(Control()[0], nack);
  // The request repeats only once 500 ms have passed: at 499 nothing goes out, at 500 count 3
  // does.
  g_now += 499;
  Scan();
  EXPECT_EQ(Control().size(), 1u);
  g_now += 1;
  Scan();
  ASSERT_EQ(Control().size(), 2u);
  EXPECT_EQ(Control()[1], NackBytes(kStart, kStart + 1128, 3));
}

TEST_F(RobustTest, HeadGapBacksOffAfterThreeAndSixUnansweredRequests) {
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, 0}), 0);
  const uint64_t t0 = g_now;
  std::vector<std::pair<uint64_t, int>> seen;
  // Scans every 100 ms for ten seconds and records each NACK's time and count. Requests come 500
  // ms apart three times, then 1,200 ms apart three times, then 2,200 ms apart.
  for (uint64_t t = 0; t <= 10000; t += 100) {
    g_now = t0 + t;
    size_t before = Control().size();
    Scan();
    auto ctl = Control();
    for (size_t i = before; i < ctl.size(); ++i) seen.emplace_back(t, ctl[i][22]);
  }
  const std::vector<std::pair<uint64_t, int>> want = {{0, 2},    {500, 3},  {1000, 4}, {1500, 5}, {2700, 6},
                                                      {3900, 7}, {5100, 8}, {7300, 9}, {9500, 10}};
  EXPECT_EQ(seen, want);
}

TEST_F(RobustTest, ResendSampleFollowsOneEighthAverage) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  ASSERT_EQ(Feed({kStart + 2256, 1128, 1, kE}), 0);
  Scan();  // NACK count 2, timed
  ASSERT_EQ(fctx().measured_node, ctx().p_lost_head);
  ASSERT_EQ(fctx().measured_resend_cnt, 2);
  g_now += 40;
  // The resend arrives 40 ms after the timed NACK. With an interval of 200, the average becomes
  // (40 + 7 × 200) / 8 = 177, and the measurement is cleared.
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, 0, 2}), 0);
  EXPECT_EQ(fctx().resend_interval_ms, (40u + 7 * 200) / 8);
  EXPECT_EQ(fctx().measure_time_ms, 0u);
  EXPECT_EQ(fctx().measured_node, nullptr);

  struct Row {
    uint32_t interval, sample, want;
  };
  // Samples of 1,000 ms or more are ignored and keep the measurement. Others average in as (sample
  // + 7 × interval) / 8: 999 on 200 gives 299, 0 on 8 gives 7. 0 on 1 computes 0, yet the interval
  // stays 1.
  for (Row r : {Row{200, 1000, 200}, Row{200, 5000, 200}, Row{1, 0, 1}, Row{200, 999, (999 + 1400) / 8},
                Row{8, 0, 7}}) {
    SCOPED_TRACE(testing::Message() << "interval " << r.interval << " sample " << r.sample);
    fctx().resend_interval_ms = r.interval;
    fctx().measure_time_ms = g_now - r.sample;
    UpdateResendInterval(&fctx(), nullptr);
    EXPECT_EQ(fctx().resend_interval_ms, r.want);
    EXPECT_EQ(fctx().measure_time_ms == 0, r.sample < 1000);
  }
}

TEST_F(RobustTest, RetransmissionIntoTheMiddleSplitsTheGap) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  ASSERT_EQ(Feed({kStart + 4 * 1128, 1128, 1, kE}), 0);
  Scan();
  // Kept to check that the later half of a split gap inherits the NACK's time and count.
  const uint64_t nack_time = ctx().p_lost_head->nack_time;
  const uint8_t count = ctx().p_lost_head->resend_cnt;
  g_sent.clear();
  // The fill lands at 2,256, inside the gap [1,128, 4,512). The gap becomes [1,128, 2,256) and
  // [3,384, 4,512), the latter a new tail node that points at its place in the ring.
  ASSERT_EQ(Feed({kStart + 2 * 1128, 1128, 1, 0, 2}), 0);
  EXPECT_TRUE(g_sent.empty()) << "a middle fill acknowledges nothing";
  ASSERT_EQ(ctx().lost_cnt, 2);
  const ROBUST_LINKLIST_NAME_T *a = ctx().p_lost_head;
  const ROBUST_LINKLIST_NAME_T *b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ack, kStart + 1128);
  EXPECT_EQ(a->nack, kStart + 2 * 1128);
  EXPECT_EQ(b->ack, kStart + 3 * 1128);
  EXPECT_EQ(b->nack, kStart + 4 * 1128);
  EXPECT_EQ(b->nack_time, nack_time);
  EXPECT_EQ(b->resend_cnt, count);
  EXPECT_EQ(b->p_data, ctx().p_buffer + 3 * 1128);
  EXPECT_EQ(ctx().p_lost_tail, b);
  EXPECT_EQ(ctx().p_current, b);
}

TEST_F(RobustTest, DataAlreadyReceivedIsDroppedWithoutAck) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, 0}), 0);
  g_sent.clear();
  // A datagram before expected_offset with no gap open gives -1, and so does one before the first
  // gap's start. Stored data past the gap gives 0 but changes nothing, so received stays three
  // units.
  EXPECT_EQ(Feed({kStart, 1128, 1, kS}), -1) << "old data with no gap open";
  ASSERT_EQ(Feed({kStart + 3 * 1128, 1128, 1, 0}), 0);  // gap at datagram 2
  EXPECT_EQ(Feed({kStart + 1128, 1128, 1, 0}), -1) << "before the first gap";
  EXPECT_EQ(Feed({kStart + 3 * 1128, 1128, 1, 0, 2}), 0) << "behind the gap: looked for, not found";
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(ctx().lost_cnt, 1);
  EXPECT_EQ(fctx().p_frame_head->received, 3u * 1128);
}

TEST_F(RobustTest, CompleteFrameWaitsForTheIncompleteOneBeforeIt) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  // Frame 1 starts at 0 and its end, 1,128 to 2,256, is missing. Frame 2 at 2,256 is complete, but
  // it cannot play before frame 1.
  ASSERT_EQ(Feed({kStart + 2256, 1128, 2, kS | kE}), 0);  // frame 1's end (1,128 bytes) lost
  Scan();
  Scan();
  EXPECT_TRUE(Forwarded().empty());
  g_sent.clear();
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, kE, 2}), 0);
  // The gap lay inside the head frame, which it completed: one ACK per complete frame.
  EXPECT_EQ(Control(), (std::vector<std::vector<uint8_t>>{AckBytes(kStart + 2256), AckBytes(kStart + 3384)}));
  EXPECT_TRUE(Forwarded().empty()) << "frames completed by a retransmission wait for the scan";
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 3384));
  EXPECT_EQ(fctx().frame_cnt, 0);
}

TEST_F(RobustTest, PlayOutStartsWithFrameNumberOne) {
  // A complete frame numbered 5 at the head of a fresh stream is counted in frame_cnt and kept
  // unplayed.
  ASSERT_EQ(Feed({kStart, 1128, 5, kS | kE}), 0);
  Scan();
  Scan();
  EXPECT_TRUE(Forwarded().empty()) << "a complete frame 5 at the head of a fresh stream waits";
  EXPECT_EQ(fctx().frame_cnt, 1);
  EXPECT_EQ(fctx().played_cnt, 0);
}

TEST_F(RobustTest, FrameWhoseEndFlagWasLostIsClosedBySuccessorStart) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  // 1,692 = 1,128 + 564, so frame 2 starts right after frame 1's last bytes, and that start ends
  // frame 1.
  ASSERT_EQ(Feed({kStart + 1128, 564, 1, 0}), 0);  // last packet of frame 1, end flag missing
  ASSERT_EQ(Feed({kStart + 1692, 1128, 2, kS | kE}), 0);
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1692 + 1128));
}

TEST_F(RobustTest, PausedWindowSendsPerFrameAcksButNoCumulativeOnes) {
  // While paused, arrival sends no cumulative ACK, though frames completed by a fill are still
  // acknowledged. Nothing is forwarded. At 1,001 ms the repeat is not sent, but last_ack_ms moves
  // to now.
  win_.win_flags |= WIN_FLAG_PAUSED;
  ASSERT_EQ(Feed({kStart, 1128, 1, kS}), 0);
  EXPECT_TRUE(Control().empty()) << "no cumulative ACK while paused";
  ASSERT_EQ(Feed({kStart + 2256, 1128, 2, kS | kE}), 0);
  Scan();
  g_sent.clear();
  ASSERT_EQ(Feed({kStart + 1128, 1128, 1, kE, 2}), 0);
  EXPECT_EQ(Control(), (std::vector<std::vector<uint8_t>>{AckBytes(kStart + 2256), AckBytes(kStart + 3384)}));
  Scan();
  EXPECT_TRUE(Forwarded().empty()) << "a paused window forwards nothing";
  EXPECT_EQ(fctx().frame_cnt, 0);
  g_sent.clear();
  g_now += 1001;
  Scan();
  EXPECT_TRUE(Control().empty());
  EXPECT_EQ(fctx().last_ack_ms, g_now) << "the ACK timer restarts while paused";
}

TEST_F(RobustTest, AckRepeatsAfter1001msWithNoGap) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE}), 0);
  g_sent.clear();
  // The idle ACK repeats only after more than 1,000 ms: at 1,000 nothing goes out, at 1,001 the
  // same cumulative ACK does.
  g_now += 1000;
  Scan();
  EXPECT_TRUE(Control().empty());
  g_now += 1;
  Scan();
  EXPECT_EQ(Control(), (std::vector<std::vector<uint8_t>>{AckBytes(kStart + 1128)}));
}

TEST_F(RobustTest, TunnelSlotPrefixesAcks) {
  // The slot sits in position 4 as a tunnel slot. Its ACK is prefixed by the tunnel id in
  // little-endian order and six fixed bytes, followed by the usual 32 bytes.
  win_.sock_info[1] = nullptr;
  win_.sock_info[4] = slot_;
  slot_->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot_->tunnel_id = 0x0A0B0C0D;
  slot_->ch_type = CHANNEL_VIDEO;
  ASSERT_EQ(Feed({kStart, 188, 1, kS}), 0);
  auto ctl = Control();
  ASSERT_EQ(ctl.size(), 1u);
  std::vector<uint8_t> want = {0x0D, 0x0C, 0x0B, 0x0A, 0x22, 0xD5, 0x01, 0, 0, 1};
  auto ack = AckBytes(kStart + 188);
  want.insert(want.end(), ack.begin(), ack.end());
  EXPECT_EQ(ctl[0], want);
}

// A UDP retry made while a tunnel plays holds a camera slot of its own, with no binding to the
// viewer yet. The tunnel keeps carrying the frames until the UDP path has connected.
TEST_F(RobustTest, UdpRetryWithoutConnectionLeavesThePlayOutOnTheTunnel) {
  win_.sock_info[4] = slot_;
  slot_->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot_->tunnel_id = 0x0A0B0C0D;
  slot_->ch_type = CHANNEL_VIDEO;
  // The retry slot is in STATE_TRY with no viewer socket. Frames must go out on the tunnel slot's
  // viewer socket and advance only that slot's play_frame_no.
  SOCKFD_INFO_NAME *retry = &Msockfd.sock[1];
  retry->sock_flags = SOCK_FLAG_IN_USE;
  retry->sockfd = kMediaFd + 10;
  retry->state = STATE_TRY;
  retry->sockfd_type = SOCKFD_TYPE_CAMERA;
  win_.sock_info[1] = retry;
  win_.win_mode = 0x40;  // carried by the tunnel, UDP not connected

  // Frame 2 overtakes frame 1, so it is played by the scan rather than on arrival.
  ASSERT_EQ(Feed({kStart + 1128, 376, 2, kS | kE}), 0);
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE | ROBUST_FLAG_KEY_FRAME}), 0);
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128 + 376));
  EXPECT_EQ(slot_->play_frame_no, 2u);
  EXPECT_EQ(retry->play_frame_no, 0u);
  for (const Sent &s : g_sent) EXPECT_NE(s.fd, retry->sockfd) << "nothing goes out on the retry's socket";

  // Once the UDP path has connected it has taken the binding over, and the frames follow it.
  win_.win_mode |= WIN_MODE_UDP;
  // Once the retry slot has the viewer socket and media state, frame 3, whose end arrives on it,
  // plays through it.
  retry->vlc_sockfd = kVlcFd;
  retry->state = STATE_MEDIA;
  ASSERT_EQ(Feed({kStart + 1504, 188, 3, kS}), 0);
  auto last = Make({kStart + 1692, 188, 3, kE});
  ASSERT_EQ(RobustProcess(retry, last.data(), static_cast<int>(last.size()), nullptr), 0);
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128 + 376 + 376));
  EXPECT_EQ(retry->play_frame_no, 3u);
}

// Media that overtakes the play confirmation waits in the ring until the binding to the viewer
// exists, then plays in order: no frame is lost to a missing binding.
TEST_F(RobustTest, FramesBeforeTheBindingWaitForIt) {
  // With no viewer socket the frames stay in the ring unplayed and played_end stays 0. Setting the
  // socket lets the next scan play both frames in order.
  slot_->vlc_sockfd = 0;
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE | ROBUST_FLAG_KEY_FRAME}), 0);
  ASSERT_EQ(Feed({kStart + 1128, 376, 2, kS | kE}), 0);
  Scan();
  EXPECT_TRUE(Forwarded().empty());
  EXPECT_EQ(slot_->play_frame_no, 0u);
  EXPECT_EQ(fctx().played_end, 0u);

  slot_->vlc_sockfd = kVlcFd;
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128 + 376));
  EXPECT_EQ(slot_->play_frame_no, 2u);
}

TEST_F(RobustTest, MediaKeepsTheControlChannelAlive) {
  SOCKFD_INFO_NAME *ctrl = &Msockfd.sock[2];
  ctrl->sock_flags = SOCK_FLAG_IN_USE;
  // Media refreshes the control slot's reTx_cnt to 10 only in STATE_KEEP_ALIVE; in STATE_MEDIA it
  // stays at 1.
  ctrl->state = STATE_KEEP_ALIVE;
  ctrl->reTx_cnt = 1;
  win_.Ctrl_sockInfo = ctrl;
  ASSERT_EQ(Feed({kStart, 188, 1, kS}), 0);
  EXPECT_EQ(ctrl->reTx_cnt, 10);
  ctrl->state = STATE_MEDIA;
  ctrl->reTx_cnt = 1;
  ASSERT_EQ(Feed({kStart + 188, 188, 1, 0}), 0);
  EXPECT_EQ(ctrl->reTx_cnt, 1);
}

// ---- classification across the wrap ----

TEST(RobustClassifyTest, AcrossTheWrap) {
  auto ctx = std::make_unique<ROBUST_CONTEXT_T>();
  struct Row {
    const char *name;
    uint32_t e;
    bool gap;
    uint32_t h;
    uint64_t bottom;
    uint32_t x;
    int want;
  };
  const uint64_t B = kRobustDefaultBottom;
  // want is 0 when the offset is dropped as old or too far ahead, and 1 when it is new data at or
  // past E. It is 2 when it falls inside the gap that starts at H.
  const Row rows[] = {
      {"x = E", kStart, false, 0, B, kStart, 1},
      {"after E", kStart, false, 0, B, kStart + 1128, 1},
      {"just past 0 while E is near the top", kStart, false, 0, B, 0x100, 1},
      {"before E near the top", kStart, false, 0, B, kStart - 1128, 0},
      {"near 0xFC000000 counts as past the wrap", kStart, false, 0, B, 0xFBFFFF00u, 1},
      {"0xFC000000 itself is old", kStart, false, 0, B, 0xFC000000u, 0},
      {"E just past 0, x near the top is old", 0x200, false, 0, B, 0xFFFFF000u, 0},
      {"E just past 0, x before it", 0x200, false, 0, B, 0x100, 0},
      {"E just past 0, x after it", 0x200, false, 0, B, 0x800, 1},
      {"far ahead is dropped", 0x200, false, 0, B, 0xFC000300u, 0},
      {"gap below E: inside", 0x5000, true, 0x1000, B, 0x2000, 2},
      {"gap below E: before H", 0x5000, true, 0x1000, B, 0x800, 0},
      {"gap below E: after E", 0x5000, true, 0x1000, B, 0x6000, 1},
      {"gap below E: top is old", 0x5000, true, 0x1000, B, 0xFFFFF000u, 0},
      {"gaps near the top: x past 0 is new", 0xFFFFF800u, true, 0xFFFFE000u, B, 0x100, 1},
      {"gaps near the top: inside", 0xFFFFF800u, true, 0xFFFFE000u, B, 0xFFFFE800u, 2},
      {"H above B, E past 0: x >= H", 0x200, true, 0xFFFFF000u, B, 0xFFFFF800u, 2},
      {"H above B, E past 0: x < E", 0x200, true, 0xFFFFF000u, B, 0x100, 2},
      {"H above B, E past 0: between", 0x200, true, 0xFFFFF000u, B, 0x400, 1},
      {"H above B, E past 0: between but near the top", 0x200, true, 0xFFFFF000u, B, 0xFD000000u, 0},
      {"H >= E with H below B", 0x200, true, 0x9000, B, 0x9800, 0},
      {"large window boundary", 0xFF800000u, false, 0, 0xFEFFFFFFu, 0x10, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    *ctx = ROBUST_CONTEXT_T{};
    ctx->expected_offset = r.e;
    ctx->overflow_bottom_boundary = r.bottom;
    if (r.gap) {
      ctx->nodes[0].in_use = 1;
      ctx->nodes[0].ack = r.h;
      ctx->p_lost_head = &ctx->nodes[0];
      ctx->lost_cnt = 1;
    }
    EXPECT_EQ(RobustClassify(ctx.get(), r.x), r.want);
  }
}

// ---- the frame list ----

struct FrameListTest : ::testing::Test {
  std::unique_ptr<FRAME_CONTEXT_T> f = std::make_unique<FRAME_CONTEXT_T>();
  void SetUp() override { initFrameLinkList(f.get()); }
  // The insert sees highest_offset equal to the frame's start a; only after it succeeds is the
  // value raised to hi.
  FRAME_LINKLIST_NAME *Add(uint16_t no, uint32_t a, uint32_t hi, int *rc = nullptr) {
    FRAME_LINKLIST_NAME *n = GetFreeFrameLinkList(f.get());
    n->flags = FRAME_IN_USE;
    n->highest_offset = a;
    int r = InsertNewFrame(f.get(), n, no, a, 0);
    if (rc) *rc = r;
    if (r == 0) n->highest_offset = hi;
    return n;
  }
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> v;
    // The walk stops at 20 nodes so a broken link cannot loop forever; the tail's next must be
    // null.
    for (auto *n = f->p_frame_head; n != nullptr && v.size() < 20; n = n->next) v.push_back(n->frame_no);
    EXPECT_EQ(f->p_frame_tail->next, nullptr);
    return v;
  }
};

TEST_F(FrameListTest, InsertKeepsStreamOrderAcrossTheWrap) {
  // Frames arrive out of order across the wrap, and each lands by its offset. One placed before
  // the head becomes the new head.
  Add(1, 0xFFFFE000u, 0xFFFFF000u);
  Add(3, 0x400, 0x800);                 // past 0: behind the tail
  Add(2, 0xFFFFF000u, 0xFFFFF800u);     // between them, near the top
  Add(4, 0x800, 0xC00);                 // behind the tail (the list spans the wrap)
  EXPECT_EQ(Order(), (std::vector<uint32_t>{1, 2, 3, 4}));
  Add(0, 0xFFFFD000u, 0xFFFFE000u);     // before the head: new head
  EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(f->p_frame_tail->frame_no, 4u);
}

TEST_F(FrameListTest, InsertRefusesWhenHeadAndTailDisagree) {
  int rc = 0;
  FRAME_LINKLIST_NAME *a = Add(1, 0x1000, 0x2000);
  FRAME_LINKLIST_NAME *b = Add(2, 0x2000, 0x2000);  // same highest offset as the head, another number
  ASSERT_EQ(Order(), (std::vector<uint32_t>{1, 2}));
  (void)a;
  (void)b;
  // Head and tail now share a highest offset but carry different numbers. The next insert is
  // refused with -1 and an error line, and the list is left unchanged.
  testing::internal::CaptureStdout();
  Add(3, 0x3000, 0x4000, &rc);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("err - Nooooooooooooooo !"), std::string::npos);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{1, 2}));

  // With the head set and the tail cleared the insert is also refused; the tail is then restored.
  FRAME_LINKLIST_NAME *lone = f->p_frame_tail;
  f->p_frame_tail = nullptr;  // only one end set: refused
  Add(4, 0x5000, 0x6000, &rc);
  EXPECT_EQ(rc, -1);
  f->p_frame_tail = lone;
}

// ---- buffer space ----

TEST_F(RobustTest, BufferSpaceCasesWithSmallWindow) {
  // W = 4: the ring holds 260 units of 1,128 bytes.
  constexpr uint32_t U = 1128;
  // Window code 4 gives W = 4, so the ring is 4 + 256 = 260 units.
  constexpr uint32_t kUnits = 260;
  // LOG_CHANNEL makes BufferSpaceEnough print its refusal line. letter returns the character after
  // "err - ", which names the case, or "-" when nothing was printed.
  debugLevel = debugLevel.load() | LOG_CHANNEL;
  auto space = [&](uint32_t need) { return BufferSpaceEnough(&ctx(), &fctx(), 1, need, 0); };
  auto letter = [&](uint32_t need) {
    testing::internal::CaptureStdout();
    space(need);
    std::string out = testing::internal::GetCapturedStdout();
    auto p = out.find("err - ");
    return p == std::string::npos ? std::string("-") : out.substr(p + 6, 1);
  };

  // The first unit sits at the ring's start with p_read there, so 259 units are free: 259 × 1,128
  // fits, but 188 bytes more does not.
  ASSERT_EQ(Feed({kStart, U, 1, kS, 0, 4}), 0);
  ASSERT_EQ(RingSize(), size_t{kUnits} * U);
  // A: read behind write; with p_read at the ring's start only the 259 units behind p_write are free.
  EXPECT_EQ(space(259 * U), 1);
  EXPECT_EQ(letter(259 * U + 188), "A");
  // B: full, no gap, the head frame starting at p_read: even its own bytes would overwrite it.
  for (uint32_t i = 1; i < kUnits; ++i) ASSERT_EQ(Feed({kStart + i * U, U, 1, 0}), 0);
  // After 260 units of one unfinished frame, read and write meet.
  ASSERT_EQ(ctx().p_read, ctx().p_write);
  EXPECT_EQ(letter(188), "B");
  // The 261st unit is refused. expected_offset stays at its offset, though the call still returns
  // 0.
  EXPECT_EQ(Feed({kStart + kUnits * U, U, 1, kE}), 0);
  EXPECT_EQ(ctx().expected_offset, kStart + kUnits * U) << "nothing written over the unplayed frame";
  TearDown();
  SetUp();
  debugLevel = debugLevel.load() | LOG_CHANNEL;
  // C: full with a gap open.
  ASSERT_EQ(Feed({kStart + U, U, 1, 0, 0, 4}), 0);
  for (uint32_t i = 2; i < kUnits; ++i) ASSERT_EQ(Feed({kStart + i * U, U, 1, 0}), 0);
  ASSERT_EQ(ctx().p_read, ctx().p_write);
  EXPECT_EQ(letter(188), "C");
  TearDown();
  SetUp();
  debugLevel = debugLevel.load() | LOG_CHANNEL;
  // Empty after play-out, then E: write wrapped behind read.
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(Feed({kStart + i * U, U, static_cast<uint16_t>(i + 1), kS | kE, 0, 4}), 0);
  ASSERT_EQ(ctx().p_read, ctx().p_write);
  EXPECT_EQ(space(kUnits * U), 1) << "an empty ring takes a whole ring";
  // 70 units of an unfinished frame 201 wrap the write position behind read, leaving 260 − 70 =
  // 190 units free.
  for (uint32_t i = 200; i < 270; ++i) ASSERT_EQ(Feed({kStart + i * U, U, 201, static_cast<uint8_t>(i == 200 ? kS : 0)}), 0);
  ASSERT_GT(ctx().p_read, ctx().p_write);
  EXPECT_EQ(space(190 * U), 1);
  EXPECT_EQ(letter(190 * U + 188), "E");
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 200 * U));
}

// ---- mends ----

TEST_F(RobustTest, RetransmissionPastTheGapLeavesTheNextFrameIntact) {
  // Frame 1 = 376 + 376 bytes, frame 2 = 376 bytes; frame 1's second datagram is lost. The resend
  // arrives re-cut as 752 bytes whose second half (frame 2's place) carries other bytes.
  ASSERT_EQ(Feed({kStart, 376, 1, kS}), 0);
  // Frame 1's second datagram, [376, 752), is lost, and frame 2 is stored at 752.
  ASSERT_EQ(Feed({kStart + 752, 376, 2, kS | kE}), 0);
  // The resend covers [376, 1,128). Its second half is overwritten with 0xEE to show that only the
  // gap's 376 bytes are copied.
  auto resend = Make({kStart + 376, 752, 1, 0, 2});
  std::memset(resend.data() + 32 + 376, 0xEE, 376);
  ASSERT_EQ(RobustProcess(slot_, resend.data(), static_cast<int>(resend.size()), nullptr), 0);
  EXPECT_EQ(ctx().lost_cnt, 0) << "the gap is closed";
  EXPECT_EQ(fctx().p_frame_head->received, 752u) << "only the gap's bytes count";
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128));
}

TEST_F(RobustTest, MiddleFillPastTheGapStopsAtItsEnd) {
  ASSERT_EQ(Feed({kStart, 376, 1, kS}), 0);
  // The gap is [376, 1,128). The resend covers [752, 1,504): its first 376 bytes fill the gap's
  // end, and its last 376, marked 0xEE, fall on stored data.
  ASSERT_EQ(Feed({kStart + 1128, 376, 1, kE}), 0);  // gap [376, 1128)
  auto resend = Make({kStart + 752, 752, 1, 0, 2});  // reaches 376 bytes into stored data
  std::memset(resend.data() + 32 + 376, 0xEE, 376);
  ASSERT_EQ(RobustProcess(slot_, resend.data(), static_cast<int>(resend.size()), nullptr), 0);
  ASSERT_EQ(ctx().lost_cnt, 1);
  EXPECT_EQ(ctx().p_lost_head->ack, kStart + 376);
  EXPECT_EQ(ctx().p_lost_head->nack, kStart + 752) << "the gap ends where the data starts";
  // Filling the rest of the gap lets the scan play all 1,504 bytes with the stored bytes intact.
  ASSERT_EQ(Feed({kStart + 376, 376, 1, 0, 2}), 0);
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1504));
}

TEST_F(RobustTest, WindowCodesGiveRingAndBoundaries) {
  struct Row {
    uint8_t code, high;
    uint32_t w;
    uint64_t top, bottom;
    const char *log;
  };
  // Code 0x10 gives W = 16, and 0xF9 to 0xFC give 384, 512, 768 and 1,024. 0xFD and 0xFE fall back
  // to 1,024 with an error line. Under 0xFF, W is byte 23 × 1,024, with 0 giving 1,024 and a cap
  // of 16,384. The top boundary is then W × 1,024 and the bottom 0xFFFFFFFF minus it; the other
  // codes give 0x40000 and 0xFF000000.
  const Row rows[] = {
      {0x10, 0, 16, 0x40000, 0xFF000000u, nullptr},
      {0xF9, 0, 384, 0x40000, 0xFF000000u, nullptr},
      {0xFA, 0, 512, 0x40000, 0xFF000000u, nullptr},
      {0xFB, 0, 768, 0x40000, 0xFF000000u, nullptr},
      {0xFC, 0, 1024, 0x40000, 0xFF000000u, nullptr},
      {0xFD, 0, 1024, 0x40000, 0xFF000000u, "Err - Unknow tmp_window_size 253"},
      {0xFE, 0, 1024, 0x40000, 0xFF000000u, "Err - Unknow tmp_window_size 254"},
      {0xFF, 2, 2048, 0x200000, 0xFFDFFFFFu, nullptr},
      {0xFF, 0, 1024, 0x100000, 0xFFEFFFFFu, nullptr},
      {0xFF, 255, 16384, 16u << 20, 0xFFFFFFFFull - (16u << 20), "capped at 16384"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "code " << int(r.code) << " byte 23 " << int(r.high));
    testing::internal::CaptureStdout();
    ASSERT_EQ(Feed({kStart, 188, 1, kS, 0, r.code, r.high}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx().window_size, r.w);
    EXPECT_EQ(RingSize(), size_t{r.w + 256} * 1128);
    EXPECT_EQ(ctx().overflow_top_boundary, r.top);
    EXPECT_EQ(ctx().overflow_bottom_boundary, r.bottom);
    if (r.log) {
      EXPECT_NE(out.find(r.log), std::string::npos) << out;
    }
    // TearDown then SetUp frees the ring, so each row's first datagram sizes a new one.
    TearDown();
    SetUp();
  }
}

TEST_F(RobustTest, WindowByteZeroUnderCodeFFStillWraps) {
  // 80 one-datagram frames, 90,240 bytes, cross the 65,536-byte wrap with W = 1,024.
  uint32_t off = kStart;
  for (int i = 0; i < 80; ++i, off += 1128)
    ASSERT_EQ(Feed({off, 1128, static_cast<uint16_t>(i + 1), kS | kE, 0, 0xFF, 0}), 0) << i;
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 80 * 1128));
}

// ---- pools ----

TEST_F(RobustTest, ThreeHundredAndOneGapsRecoverThroughResends) {
  std::vector<D> stream;
  // 700 one-packet frames of 188 bytes each.
  for (uint32_t i = 0; i < 700; ++i) stream.push_back({kStart + i * 188, 188, static_cast<uint16_t>(i + 1), kS | kE});
  testing::internal::CaptureStdout();
  // Feeding only odd datagrams opens one gap per even one until the pool of kRobustGapNodes is
  // used up. The datagrams past that point are dropped, leaving expected_offset at 600 units.
  for (uint32_t i = 1; i < 605; i += 2) Feed(stream[i]);  // every other datagram lost
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx().lost_cnt, kRobustGapNodes);
  EXPECT_NE(out.find("failed 1 to get free link list"), std::string::npos);
  EXPECT_EQ(ctx().expected_offset, kStart + 600 * 188) << "the datagram that needed gap 301 was dropped";
  size_t seen = 0;
  uint32_t next_new = 600;
  // Each pass advances 100 ms, scans, has the camera resend every NACKed range and feeds ten more
  // new datagrams. Passes stop once everything is forwarded or 50 are done.
  for (int pass = 0; pass < 50 && Forwarded().size() < 700 * 188; ++pass) {
    g_now += 100;
    Scan();
    AnswerNacks(stream, &seen);
    for (int k = 0; k < 10 && next_new < 700; ++k) Feed(stream[next_new++]);
  }
  Scan();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 700 * 188));
  EXPECT_EQ(ctx().lost_cnt, 0);
}

TEST_F(RobustTest, NineHundredSixtyOneOpenFramesRecoverThroughResends) {
  std::vector<D> stream;
  for (uint32_t i = 0; i < 1000; ++i) stream.push_back({kStart + i * 188, 188, static_cast<uint16_t>(i + 1), kS | kE});
  testing::internal::CaptureStdout();
  // With frame 1 lost, frames 2 to 962 pile up behind it. The frame pool fills at
  // kRobustFrameNodes, and the last arrival is refused with a log line.
  for (uint32_t i = 1; i <= 961; ++i) Feed(stream[i]);  // frame 1 lost: 960 frames wait for it
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fctx().frame_cnt, kRobustFrameNodes);
  EXPECT_NE(out.find("err -failed to get Frame linklist 222, frame cnt = 960"), std::string::npos);
  EXPECT_TRUE(Forwarded().empty());
  size_t seen = 0;
  uint32_t next_new = 961;
  // The recovery loop's log is captured to keep the output quiet.
  testing::internal::CaptureStdout();
  for (int pass = 0; pass < 50 && Forwarded().size() < 1000 * 188; ++pass) {
    g_now += 100;
    Scan();
    AnswerNacks(stream, &seen);
    for (int k = 0; k < 10 && next_new < 1000; ++k) Feed(stream[next_new++]);
  }
  Scan();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1000 * 188));
}

// ---- hold flags, reset, close ----

TEST_F(RobustTest, HoldFlagsStopPlayAndScansUntilCleared) {
  struct Row {
    uint8_t mode, pause;
    bool held;
  };
  // Holding needs a non-zero g_playbackmode and g_pause_robust_buffering of exactly 1. So (1,1)
  // and (2,1) hold, while (0,1), (1,0) and (1,2) do not.
  for (Row r : {Row{1, 1, true}, Row{0, 1, false}, Row{1, 0, false}, Row{2, 1, true}, Row{1, 2, false}}) {
    SCOPED_TRACE(testing::Message() << "playbackmode " << int(r.mode) << " pause " << int(r.pause));
    g_playbackmode = r.mode;
    g_pause_robust_buffering = r.pause;
    ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE}), 0);
    ASSERT_EQ(Feed({kStart + 2256, 1128, 2, kS | kE}), 0);  // frame at 1,128 lost
    // The cumulative ACK for frame 1 goes out on arrival even while held.
    EXPECT_EQ(Control().size(), 1u) << "the cumulative ACK still goes out";
    g_now += 10;
    Scan();
    EXPECT_EQ(Forwarded().empty(), r.held);
    // Held, the scan neither plays frame 1 nor NACKs [1,128, 2,256); clearing the flags releases
    // both.
    EXPECT_EQ(Control().size(), r.held ? 1u : 2u) << "no NACK while held";
    g_playbackmode = 0;
    g_pause_robust_buffering = 0;
    Scan();
    EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128));
    EXPECT_EQ(Control().size(), 2u);
    TearDown();
    SetUp();
  }
}

TEST_F(RobustTest, ClearAllLinkListStartsANewStreamKeepingTheInterval) {
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE}), 0);
  ASSERT_EQ(Feed({kStart + 2256, 1128, 3, kS | kE}), 0);
  // A non-default interval shows that the reset keeps it.
  fctx().resend_interval_ms = 37;
  uint8_t *ring = ctx().p_buffer;
  const size_t ring_size = RingSize();
  // Reset keeps the ring, its size and the resend interval. It zeroes the ring, drops every gap
  // and frame, and rewinds the expected and acked offsets to kStart, so the same offsets start a
  // new stream.
  ClearAllLinkList(0);
  EXPECT_EQ(ctx().p_buffer, ring);
  EXPECT_EQ(RingSize(), ring_size);
  EXPECT_EQ(fctx().resend_interval_ms, 37u);
  EXPECT_EQ(ctx().expected_offset, kStart);
  EXPECT_EQ(fctx().acked_offset, kStart);
  EXPECT_EQ(ctx().lost_cnt, 0);
  EXPECT_EQ(fctx().frame_cnt, 0);
  EXPECT_EQ(fctx().p_frame_head, nullptr);
  EXPECT_EQ(ctx().overflow_bottom_boundary, kRobustDefaultBottom);
  EXPECT_TRUE(std::all_of(ring, ring + ring_size, [](uint8_t b) { return b == 0; }));
  g_sent.clear();
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE}), 0);
  EXPECT_EQ(Control(), (std::vector<std::vector<uint8_t>>{AckBytes(kStart + 1128)}));
  EXPECT_EQ(Forwarded(), StreamBytes(kStart, 1128));

  testing::internal::CaptureStdout();
  // A negative window number is refused with an error line.
  ClearAllLinkList(-1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error! 0 > window_no (-1)"), std::string::npos);
}

TEST_F(RobustTest, HardForwardFailureClosesTheWindowOnlyAfterTheWalk) {
  g_forward_errno = EAGAIN;  // a full socket buffer costs the datagram, not the window
  ASSERT_EQ(Feed({kStart, 1128, 1, kS | kE}), 0);
  // EAGAIN costs only the datagram: no close is queued and the viewer socket stays.
  EXPECT_FALSE(RobustWindowClosePending(0));
  EXPECT_EQ(slot_->vlc_sockfd, kVlcFd);

  // EPIPE clears the viewer socket and queues the close. The ring and slot stay until
  // RunPendingWindowCloses, which returns the one window it closed.
  g_forward_errno = EPIPE;
  ASSERT_EQ(Feed({kStart + 1128, 1128, 2, kS | kE}), 0);
  EXPECT_TRUE(RobustWindowClosePending(0));
  EXPECT_EQ(slot_->vlc_sockfd, 0);
  EXPECT_NE(ctx().p_buffer, nullptr) << "the window lives until the walk is over";
  EXPECT_EQ(win_.sock_info[1], slot_);
  EXPECT_EQ(RunPendingWindowCloses(), 1);
  EXPECT_EQ(ctx().p_buffer, nullptr);
  EXPECT_EQ(win_.sock_info[1], nullptr);
  EXPECT_FALSE(RobustWindowClosePending(0));
}

// 2,000 bytes go out as 1,316 + 684. A paused window returns 1, zero length 0, no viewer socket -1
// and a slot outside every window -2, and none of these sends.
TEST_F(RobustTest, ForwardCutsIntoDatagramsOfAtMost1316Bytes) {
  win_.win_flags = 0;
  std::vector<uint8_t> data = StreamBytes(0, 2000);
  EXPECT_EQ(ForwardVideo2OSR(slot_, data.data(), 2000, nullptr), 0);
  EXPECT_EQ(ForwardSizes(), (std::vector<size_t>{1316, 684}));
  EXPECT_EQ(Forwarded(), data);
  win_.win_flags |= WIN_FLAG_PAUSED;
  EXPECT_EQ(ForwardVideo2OSR(slot_, data.data(), 2000, nullptr), 1);
  win_.win_flags = 0;
  EXPECT_EQ(ForwardVideo2OSR(slot_, data.data(), 0, nullptr), 0);
  slot_->vlc_sockfd = 0;
  EXPECT_EQ(ForwardVideo2OSR(slot_, data.data(), 2000, nullptr), -1);
  EXPECT_EQ(ForwardVideo2OSR(&Msockfd.sock[5], data.data(), 2000, nullptr), -2);
  EXPECT_EQ(ForwardSizes().size(), 2u);
}

TEST_F(RobustTest, ErrorLinesAreRateLimitedPerWindow) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(Feed({kStart, 188, 1, kS}), 0);
  // A 100-byte payload is not whole 188-byte packets, so each of these logs an error.
  for (int i = 0; i < 50; ++i) Feed({kStart + 188, 100, 1, 0});
  g_now += 1000;
  Feed({kStart + 188, 100, 1, 0});
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t p = out.find("NOT 188 times"); p != std::string::npos; p = out.find("NOT 188 times", p + 1)) ++lines;
  // 51 bad datagrams, 50 in one second and one a second later, give six lines and a note that 45
  // were held back.
  EXPECT_EQ(lines, 6u);
  EXPECT_NE(out.find("45 more robust transport error lines"), std::string::npos);
}

}  // namespace
