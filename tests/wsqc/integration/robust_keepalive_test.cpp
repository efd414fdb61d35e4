// Robust media and the time-out scan together, on the manual clock with the whole loop pass: media
// from the camera keeps a window whose keep-alives go unanswered, and a gap that is never filled
// ends in one STOP once no frame has been played for 20 s.
#include "lookup_fixture.h"

#include <set>

#include "camera/play_steps.h"
#include "camera/control_ops.h"
#include "core/frame_buffer.h"
#include "streams/media_channel.h"

namespace {

using namespace lookup_test;

constexpr uint32_t kUnit = kRobustUnitSize;

// A robust datagram of one 1,128-byte unit at `rel` past the stream's start, in frame `frame`.
peer::Bytes RobustUnit(uint32_t rel, uint16_t frame, uint8_t flags) {
  peer::Bytes d(32 + kUnit, 0);
  d[0] = 0x21, d[1] = 0x43, d[2] = 0x65, d[3] = 0x87;
  const uint32_t off = kRobustStreamStart + rel;
  d[4] = static_cast<uint8_t>(off >> 24), d[5] = static_cast<uint8_t>(off >> 16);
  d[6] = static_cast<uint8_t>(off >> 8), d[7] = static_cast<uint8_t>(off);
  d[20] = static_cast<uint8_t>(frame >> 8), d[21] = static_cast<uint8_t>(frame);
  d[28] = flags;
  d[29] = 0x10;
  d[30] = static_cast<uint8_t>(kUnit >> 8), d[31] = static_cast<uint8_t>(kUnit & 0xFF);
  for (uint32_t i = 0; i < kUnit; i += 188) d[32 + i] = 0x47;
  return d;
}
constexpr uint8_t kWhole = ROBUST_FLAG_FRAME_START | ROBUST_FLAG_FRAME_END;

// Camera datagrams the engine sent to `s` (plain or behind the control marker), unscrambled;
// robust acknowledgements are left out.
std::vector<peer::Bytes> Received(const peer::UdpSocket &s) {
  std::vector<peer::Bytes> out;
  while (auto d = s.ReceiveWithin(std::chrono::milliseconds(20))) {
    std::span<const uint8_t> b = d->bytes;
    if (peer::StartsWith(d->bytes, peer::kRobustMarker)) continue;
    if (peer::StartsWith(d->bytes, peer::kControlMarker)) b = b.subspan(4);
    if (auto plain = peer::Unscrambled(b)) out.push_back(*plain);
  }
  return out;
}

size_t CountOp(const std::vector<peer::Bytes> &ds, uint8_t op) {
  size_t n = 0;
  for (const peer::Bytes &d : ds) n += d.size() > 3 && d[3] == op;
  return n;
}

class RobustKeepAlive : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    ASSERT_TRUE(camera_media_.Bind(peer::Endpoint::Of("127.0.0.2", 20010)));
    ASSERT_TRUE(camera_control_.Bind(peer::Endpoint::Of("127.0.0.2", 20011)));
    ASSERT_TRUE(viewer_.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
    win_ = &PrepareWindow(0);
    win_->media_port = viewer_.Local().port;
  }
  void TearDown() override {
    for (auto &w : windowInfo) CloseWindowInfo(static_cast<int8_t>(&w - windowInfo));
    LookupTest::TearDown();
  }

  // The window's first-channel slot, in the media state, bound towards the viewer.
  SOCKFD_INFO_NAME *MediaSlot(bool fast_connect) {
    SOCKFD_INFO_NAME *m = GetFreeSockInfo(&Msockfd, "media");
    m->sockfd = OpenLoopbackUdpSocket(0, "media");
    m->direction = DIRECTION_PEER;
    m->sockfd_type = SOCKFD_TYPE_CAMERA;
    m->ch_type = CHANNEL_VIDEO;
    m->state = STATE_MEDIA;
    m->fast_connect = fast_connect ? 1 : 0;
    m->robust_media = 1;
    memcpy(m->osr_id, win_->osr_ids[0], 4);
    m->peer_addr = Sockaddr("127.0.0.2", 20010);
    win_->sock_info[1] = m;
    win_->win_mode |= WIN_MODE_UDP;
    EXPECT_NE(CreateBindingWithOSR(m), 0);
    return m;
  }

  void CameraStreams(const SOCKFD_INFO_NAME *media, const peer::Bytes &d) {
    const peer::Endpoint to = peer::Endpoint::Of("127.0.0.1", SocketLocalPort(media->sockfd));
    ASSERT_TRUE(camera_media_.SendTo(d, to));
  }

  bool WindowOpen() const { return win_->cam_id[0] != 0 && RepliesOf("closed").empty(); }

  peer::UdpSocket camera_media_, camera_control_, viewer_;
  INTERNAL_SOCK_T *win_ = nullptr;
};

// Full handshake: the control channel's keep-alives go unanswered, yet the robust media arriving
// on the first channel keeps the window for a minute; once the media ends too, the keep-alive
// runs out and the window closes with STOP and CLOSE.
TEST_F(RobustKeepAlive, MediaKeepsAWindowWhoseKeepAlivesGoUnanswered) {
  SOCKFD_INFO_NAME *media = MediaSlot(false);
  SOCKFD_INFO_NAME *ctrl = GetFreeSockInfo(&Msockfd, "control");
  ctrl->sockfd = OpenLoopbackUdpSocket(0, "control");
  ctrl->direction = DIRECTION_PEER;
  ctrl->sockfd_type = SOCKFD_TYPE_CAMERA;
  ctrl->ch_type = CHANNEL_CONTROL;
  ctrl->state = STATE_KEEP_ALIVE;
  memcpy(ctrl->osr_id, win_->osr_ids[0], 4);
  ctrl->peer_addr = Sockaddr("127.0.0.2", 20011);
  win_->Ctrl_sockInfo = ctrl;
  MakeNormalP2PPkt(ctrl, KEEP_ALIVE_REQ_OP, win_->cam_id, win_->osr_ids[0]);
  EncryptPkt(ctrl->txMsg, ctrl->txMsg_len);
  memcpy(ctrl->keepaliveMsg, ctrl->txMsg, ctrl->txMsg_len);
  ctrl->keepaliveMsg_len = static_cast<uint8_t>(ctrl->txMsg_len);
  ctrl->reTx_cnt = 10;
  ctrl->next_tx_ms = Now() + 1000;

  size_t keep_alives = 0;
  for (uint32_t s = 1; s <= 60; ++s) {
    CameraStreams(media, RobustUnit((s - 1) * kUnit, static_cast<uint16_t>(s), kWhole));
    At(s * 1000);
    keep_alives += CountOp(Received(camera_control_), KEEP_ALIVE_REQ_OP);
    ASSERT_TRUE(WindowOpen()) << "closed at " << s << " s";
  }
  EXPECT_GE(keep_alives, 2u * 55) << "the keep-alive went on, twice a second, unanswered";
  EXPECT_EQ(win_->frame_ctx.played_cnt, 60u) << "every frame was played";

  // The media ends: ten more unanswered keep-alives, then STOP and CLOSE, twice each.
  std::vector<peer::Bytes> tail;
  uint32_t s = 61;
  for (; s <= 75 && WindowOpen(); ++s) {
    At(s * 1000);
    const auto got = Received(camera_control_);
    tail.insert(tail.end(), got.begin(), got.end());
  }
  EXPECT_FALSE(WindowOpen());
  EXPECT_LE(s, 73u) << "the window outlived its keep-alive";
  EXPECT_EQ(CountOp(tail, STOP_OP), 2u);
  EXPECT_EQ(CountOp(tail, CLOSE_OP), 2u);
  EXPECT_EQ(RepliesOf("closed").size(), 1u);
}

// Fast connect: frame 1 plays, then the first unit of frame 2 never comes. The camera keeps
// streaming what follows, so the channel stays alive, but nothing more is played: 20 s after the
// last played frame one STOP goes over the media channel, and no second one follows.
TEST_F(RobustKeepAlive, AGapNeverFilledGivesOneStopAfterTwentySeconds) {
  SOCKFD_INFO_NAME *media = MediaSlot(true);
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, 0, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr), 0);
  Received(camera_media_);

  CameraStreams(media, RobustUnit(0, 1, kWhole));
  At(0);
  ASSERT_EQ(win_->frame_ctx.played_cnt, 1u);
  const uint32_t played_at = win_->last_frame_sec;
  ASSERT_GT(played_at, 0u);

  // Frame 2 is two units, its first lost; frames 3 on follow whole, one a second.
  CameraStreams(media, RobustUnit(2 * kUnit, 2, ROBUST_FLAG_FRAME_END));
  std::set<uint8_t> stop_sequences;
  size_t stops = 0, nacks = 0;
  uint64_t first_stop_ms = 0;
  for (uint32_t s = 1; s <= 60; ++s) {
    CameraStreams(media, RobustUnit((s + 2) * kUnit, static_cast<uint16_t>(s + 2), kWhole));
    for (uint64_t ms = s * 1000; ms < (s + 1) * 1000; ms += 250) At(ms);
    while (auto d = camera_media_.ReceiveWithin(std::chrono::milliseconds(20))) {
      if (peer::StartsWith(d->bytes, peer::kRobustMarker)) {
        // The engine keeps asking for the missing unit.
        nacks += d->bytes.size() == 32 && (d->bytes[28] & ROBUST_FLAG_ACK) == 0;
        continue;
      }
      if (!peer::StartsWith(d->bytes, peer::kControlMarker)) continue;
      auto inner = peer::Unscrambled(std::span<const uint8_t>(d->bytes).subspan(4));
      if (!inner || (*inner)[3] != STOP_OP) continue;
      ++stops;
      stop_sequences.insert((*inner)[2]);
      if (first_stop_ms == 0) first_stop_ms = s * 1000;
    }
    ASSERT_TRUE(WindowOpen()) << "closed at " << s << " s";
    ASSERT_EQ(win_->frame_ctx.played_cnt, 1u) << "nothing past the gap is played";
  }
  EXPECT_GT(nacks, 10u);
  ASSERT_GT(stops, 0u) << "no STOP in a minute without a played frame";
  EXPECT_EQ(stop_sequences.size(), 1u) << "one STOP operation (its copies and resends share a sequence)";
  // Frame 1 was played at second 0 of the test.
  EXPECT_EQ(played_at, kT0 / 1000);
  EXPECT_GT(first_stop_ms, 20000u) << "not before 20 s";
  EXPECT_LE(first_stop_ms, 22000u) << "soon after 20 s";
  EXPECT_NE(win_->win_flags & 0x20, 0) << "the stop is remembered";
}

}  // namespace
