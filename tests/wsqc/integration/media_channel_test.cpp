// The media channel of a playing window: what reaches the viewer's media port, the control
// messages carried over the channel, the socket towards the viewer, and who may feed the channel.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/frame_buffer.h"
#include "streams/media_channel.h"
#include "camera/play_steps.h"
#include "road_fixture.h"

namespace road_test {
namespace {

using Datagram = std::vector<uint8_t>;

// Builds an n-byte datagram of `fill` with 0x47 at each 188-byte boundary, so n = 376 puts 0x47 at
// offsets 0 and 188. It starts with no 0x99 marker, so the handler takes it as stream data rather
// than as a control message.
Datagram Ts(size_t n, uint8_t fill) {
  Datagram d(n, fill);
  for (size_t i = 0; i < n; i += 188) d[i] = 0x47;
  return d;
}

class MediaChannel : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    // The viewer is bound first because the window's media_port is read from its port, and the
    // binding made next must lead to that port.
    viewer_ = Bound("127.0.0.1");
    ASSERT_GT(viewer_, 0);
    INTERNAL_SOCK_T &w = PrepareWindow(0);
    w.media_port = PortOf(viewer_);
    media_ = CameraSlot(STATE_MEDIA);
    // CreateBindingWithOSR gives 0 on failure. The port tests read its result through ntohs, as a
    // port in network order.
    ASSERT_NE(CreateBindingWithOSR(media_), 0);
  }
  void TearDown() override {
    // viewer_ stays -1 when SetUp stopped before binding, so nothing is closed then.
    if (viewer_ > 0) close(viewer_);
    // Restores the default sender, so a test that swapped in a failing hook cannot affect the next
    // test.
    RobustSendHook = RobustDefaultSend;
    RoadTest::TearDown();
  }

  // A control message over the media channel: marker, then a scrambled camera datagram.
  Datagram Control(uint8_t op, uint8_t seq = 1, size_t inner_len = 56, std::initializer_list<std::pair<int, uint8_t>>
                                                                           bytes = {}) {
    // The inner datagram carries key 0x6B, the fixture's 3-byte camera id and 4-byte slot OSR id.
    // `bytes` patches offsets of the built datagram before it is scrambled, so {{19, 5}} sets
    // inner byte 19 to 5.
    peer::Header h;
    h.key = 0x6B;
    h.op = op;
    h.seq = seq;
    memcpy(h.cam_id.data(), kCamId, 3);
    memcpy(h.osr_id.data(), kSlotOsr, 4);
    Datagram inner = peer::Build(h, {}, inner_len);
    for (auto [pos, v] : bytes) inner[pos] = v;
    // EXPECT rather than ASSERT, so the helper still returns a datagram when scrambling fails.
    EXPECT_TRUE(peer::Scramble(inner));
    // The four 0x99 bytes mark a control message, and the scrambled inner follows them. A 56-byte
    // inner gives a 60-byte datagram, and inner offset k sits at datagram offset k + 4.
    Datagram d{0x99, 0x99, 0x99, 0x99};
    d.insert(d.end(), inner.begin(), inner.end());
    return d;
  }
  int Feed(Datagram d, const char *ip = "127.0.0.2") {
    sockaddr_in src = Addr(ip, PortOf(camera_));
    return HandleCameraData(media_, d.data(), static_cast<int>(d.size()), &src);
  }

  int viewer_ = -1;
  SOCKFD_INFO_NAME *media_ = nullptr;
};

// 2000 bytes arrive as 1316 + 684, and 1316 is seven 188-byte packets. Rejoining the two and
// comparing with the input shows the order and content are kept.
TEST_F(MediaChannel, PlainStreamIsCutInto1316ByteDatagrams) {
  Datagram ts = Ts(2000, 0x5A);
  CameraSends(media_, ts, false);
  Pass();
  auto got = Drain(viewer_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 1316u);
  EXPECT_EQ(got[1].size(), 684u);
  Datagram joined = got[0];
  joined.insert(joined.end(), got[1].begin(), got[1].end());
  EXPECT_EQ(joined, ts);
}

TEST_F(MediaChannel, StreamFromAnyoneButTheCameraIsNotForwarded) {
  // The spoofer has the camera's port but another address, so only the source address tells it
  // apart.
  spoofer_ = Bound("127.0.0.66", PortOf(camera_));
  ASSERT_GT(spoofer_, 0);
  media_->control_state = STATE_KEEP_ALIVE;
  media_->reTx_cnt = 2;
  // In STATE_KEEP_ALIVE a datagram from the camera refills reTx_cnt to 10, as the last check
  // shows. A count still at 2 therefore means the stranger's datagram was not taken as a sign of
  // life.
  SendFrom(spoofer_, media_, Ts(1316, 0x01), false);
  Pass();
  EXPECT_TRUE(Drain(viewer_).empty());
  EXPECT_EQ(media_->reTx_cnt, 2) << "a stranger cannot keep the channel alive";
  // Same address, other port: not the camera either.
  int other = Bound("127.0.0.2");
  SendFrom(other, media_, Ts(188, 0x02), false);
  Pass();
  close(other);
  EXPECT_TRUE(Drain(viewer_).empty());
  CameraSends(media_, Ts(188, 0x03), false);
  Pass();
  EXPECT_EQ(Drain(viewer_).size(), 1u);
  EXPECT_EQ(media_->reTx_cnt, 10);
}

TEST_F(MediaChannel, WhatEachKindOfSlotDoesWithADatagramWithoutMarker) {
  const struct {
    const char *name;
    uint8_t fast_connect;
    uint8_t robust_media;
    bool forwarded;
  } rows[] = {
      {"plain channel forwards it unchanged", 0, 0, true},
      {"fast connect drops it", 1, 0, false},
      {"robust channel hands it to the robust transport", 0, 1, false},
  };
  // The same markerless datagram goes to each slot kind in turn. Only the fast-connect row reports
  // MEDIA_DROPPED; the robust row reports MEDIA_HANDLED although the viewer receives nothing.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    media_->fast_connect = row.fast_connect;
    media_->robust_media = row.robust_media;
    Datagram ts = Ts(376, 0x77);
    const int r = Feed(ts);
    EXPECT_EQ(r, row.fast_connect ? MEDIA_DROPPED : MEDIA_HANDLED);
    auto got = Drain(viewer_);
    if (row.forwarded) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], ts);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(MediaChannel, RobustDatagramsGoToTheRobustTransport) {
  media_->fast_connect = 1;
  // A 32-byte header ahead of one 188-byte packet that starts with 0x47. On a fast-connect slot it
  // is handled rather than dropped, as a plain markerless datagram would be.
  Datagram d(32 + 188, 0);
  d[0] = 0x21, d[1] = 0x43, d[2] = 0x65, d[3] = 0x87;
  d[4] = 0xFF, d[5] = 0xFF;  // first stream offset 0xFFFF0000
  d[20] = 0, d[21] = 1;      // frame 1
  d[28] = 0x40 | 0x20 | 0x10;
  d[29] = 1;
  d[30] = 0, d[31] = 188;
  d[32] = 0x47;
  EXPECT_EQ(Feed(d), MEDIA_HANDLED);
  EXPECT_NE(windowInfo[0].robust_ctx.p_buffer, nullptr) << "the window's ring was set up for it";
  // Anything that does reach the viewer must not start with the header's first byte.
  for (const Datagram &got : Drain(viewer_)) EXPECT_NE(got[0], 0x21) << "never forwarded with its header";
}

TEST_F(MediaChannel, PausedWindowForwardsNothingButStillTakesControlMessages) {
  // The test treats bit 0x40 of win_flags as paused. The stream datagram fed next must not reach
  // the viewer.
  windowInfo[0].win_flags |= 0x40;
  media_->keepaliveMsg_seq_no = 5;
  Feed(Ts(188, 0x10));
  EXPECT_TRUE(Drain(viewer_).empty());
  // fast_connect is set only after the stream check, so that datagram was held back by the pause
  // and not by fast connect. The keep-alive answer that follows still matches sequence 5, which
  // moves to 6 and pushes next_tx_ms 10000 ahead.
  media_->fast_connect = 1;
  EXPECT_EQ(Feed(Control(KEEP_ALIVE_RESP_OP, 5)), MEDIA_HANDLED);
  EXPECT_EQ(media_->keepaliveMsg_seq_no, 6);
  EXPECT_EQ(media_->next_tx_ms, ManualNow() + 10000);
}

TEST_F(MediaChannel, KeepAliveAnswers) {
  media_->fast_connect = 1;
  media_->keepaliveMsg_seq_no = 20;
  media_->next_tx_ms = 99;
  media_->reTx_cnt = 1;
  // Not the keep-alive's sequence: the channel is alive, the keep-alive does not move on.
  EXPECT_EQ(Feed(Control(KEEP_ALIVE_RESP_OP, 19)), MEDIA_HANDLED);
  // Any keep-alive answer refills reTx_cnt to 10 on this slot, whatever its sequence. Only the
  // matching sequence moves the keep-alive on.
  EXPECT_EQ(media_->reTx_cnt, 10);
  EXPECT_EQ(media_->next_tx_ms, 99u);
  EXPECT_EQ(media_->keepaliveMsg_seq_no, 20);
  EXPECT_EQ(Count("temperature"), 0);
  // With a temperature report.
  EXPECT_EQ(Feed(Control(KEEP_ALIVE_RESP_OP, 20, 56,
                         {{20, 0x78}, {21, 0x56}, {22, 0x34}, {23, 0x12}, {24, 31}, {28, 1}, {29, 0}})),
            MEDIA_HANDLED);
  EXPECT_EQ(media_->keepaliveMsg_seq_no, 21);
  ASSERT_EQ(Count("temperature"), 1);
  // The report is inner bytes 20..29 in order: the patched 0x78 0x56 0x34 0x12 31, three untouched
  // zeros, then the 1 and 0 set at offsets 28 and 29.
  EXPECT_EQ(Last("temperature")->bytes, (Datagram{0x78, 0x56, 0x34, 0x12, 31, 0, 0, 0, 1, 0}));
  // On a tunnel-thread slot the count is 20 and nothing is unscrambled.
  media_->sockfd_type = SOCKFD_TYPE_TUNNEL;
  // The inner is appended unscrambled and no source address is passed, since a tunnel-thread slot
  // unscrambles nothing.
  Datagram plain{0x99, 0x99, 0x99, 0x99};
  peer::Header h;
  h.op = KEEP_ALIVE_RESP_OP;
  h.seq = 21;
  Datagram inner = peer::Build(h, {}, 56);
  plain.insert(plain.end(), inner.begin(), inner.end());
  EXPECT_EQ(HandleCameraData(media_, plain.data(), static_cast<int>(plain.size()), nullptr), MEDIA_HANDLED);
  EXPECT_EQ(media_->reTx_cnt, 20);
  EXPECT_EQ(media_->keepaliveMsg_seq_no, 22);
}

// reTx_cnt starts at 1 in each row and one stream datagram is fed. STATE_KEEP_ALIVE refills it to
// 10, STATE_HT_KEEP_ALIVE to 20, and STATE_PAUSE leaves it at 1.
TEST_F(MediaChannel, MediaKeepsAPendingControlPathAlive) {
  const struct {
    uint8_t control_state;
    int count;
  } rows[] = {{STATE_KEEP_ALIVE, 10}, {STATE_HT_KEEP_ALIVE, 20}, {STATE_PAUSE, 1}};
  for (const auto &row : rows) {
    media_->control_state = row.control_state;
    media_->reTx_cnt = 1;
    Feed(Ts(188, 0x20));
    EXPECT_EQ(media_->reTx_cnt, row.count) << int(row.control_state);
  }
}

TEST_F(MediaChannel, StatusReportIsPassedOnAndAcknowledgedToTheCamera) {
  media_->fast_connect = 1;
  std::vector<std::pair<int, uint8_t>> status;
  Datagram d = Control(CAM_STATUS_REP_OP, 7, 56);
  {
    // Status bytes 20..51 of the inner datagram: 1, 2, ..., 32.
    Datagram inner(d.begin() + 4, d.end());
    // The report is unscrambled, patched and scrambled again, so the status bytes change
    // underneath the scrambling.
    ASSERT_TRUE(peer::Unscramble(inner));
    for (int i = 0; i < 32; ++i) inner[20 + i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(peer::Scramble(inner));
    std::copy(inner.begin(), inner.end(), d.begin() + 4);
  }
  // Even without a window the camera gets its acknowledgement.
  windowInfo[0].sock_info[1] = nullptr;
  memset(windowInfo[0].osr_ids, 0, sizeof windowInfo[0].osr_ids);
  EXPECT_EQ(Feed(d), MEDIA_HANDLED);
  EXPECT_EQ(Count("status"), 0);
  auto ack = Receive(camera_);
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ(ack->size(), d.size());
  // The acknowledgement is as long as the report. Its inner carries the ack op at 3, SENDER_ENGINE
  // at 5 and the slot OSR id at 13..16, and it echoes byte 20 of the report.
  Datagram inner = Unscrambled(Datagram(ack->begin() + 4, ack->end()));
  EXPECT_EQ(inner[3], CAM_STATUS_ACK_OP);
  EXPECT_EQ(inner[5], SENDER_ENGINE);
  EXPECT_EQ(memcmp(inner.data() + 13, kSlotOsr, 4), 0);
  EXPECT_EQ(inner[20], 1);

  // With the window restored, the 32 bytes at inner offsets 20..51 are passed on as a status of
  // type 228.
  windowInfo[0].sock_info[1] = media_;
  EXPECT_EQ(Feed(Control(CAM_STATUS_REP_OP, 8, 56, {{20, 0xAB}, {51, 0xCD}})), MEDIA_HANDLED);
  ASSERT_EQ(Count("status"), 1);
  EXPECT_EQ(Last("status")->type, 228u);
  ASSERT_EQ(Last("status")->bytes.size(), 32u);
  EXPECT_EQ(Last("status")->bytes.front(), 0xAB);
  EXPECT_EQ(Last("status")->bytes.back(), 0xCD);
  EXPECT_TRUE(Receive(camera_).has_value());
  // A report too short for its 32 bytes is dropped, unanswered.
  EXPECT_EQ(Feed(Control(CAM_STATUS_REP_OP, 9, 44)), MEDIA_BAD_CONTROL);
  EXPECT_FALSE(Receive(camera_, nullptr, 50).has_value());
}

TEST_F(MediaChannel, DigitalInputIsReportedOncePerSequence) {
  media_->fast_connect = 1;
  // The same sequence twice gives one report of type 71; sequence 4 gives a second.
  Feed(Control(DI_DETECTED_OP, 3));
  Feed(Control(DI_DETECTED_OP, 3));
  EXPECT_EQ(Count("normal"), 1);
  EXPECT_EQ(Last("normal")->type, 71u);
  EXPECT_EQ(Last("normal")->failed, 0);
  Feed(Control(DI_DETECTED_OP, 4));
  EXPECT_EQ(Count("normal"), 2);
}

TEST_F(MediaChannel, NoticesCarriedOverTheChannel) {
  media_->fast_connect = 1;
  const struct {
    uint8_t op;
    std::initializer_list<std::pair<int, uint8_t>> bytes;
    const char *kind;
    unsigned type;
    int value;
  } rows[] = {
      {MD_RECORDING_IND_OP, {{18, 0x03}}, "md", 29, 1},
      {MD_RECORDING_STOP_IND_OP, {}, "md", 30, 1},
      {RECORDING_STATE_IND_OP, {{18, 0x02}}, "md", 70, 0},
      {AUDIO_ON_IND_OP, {}, "audio", 0, 1},
      {AUDIO_OFF_IND_OP, {}, "audio", 0, 0},
  };
  for (const auto &row : rows) {
    Replies().clear();
    // Each row starts from STATE_RESUME, so it shows its own notice returning the slot to
    // STATE_KEEP_ALIVE. A type of 0 in the table means the row does not check the type.
    media_->control_state = STATE_RESUME;
    EXPECT_EQ(Feed(Control(row.op, 1, 56, row.bytes)), MEDIA_HANDLED);
    ASSERT_EQ(Count(row.kind), 1) << int(row.op);
    EXPECT_EQ(Last(row.kind)->value, row.value) << int(row.op);
    if (row.type != 0) {
      EXPECT_EQ(Last(row.kind)->type, row.type);
    }
    EXPECT_EQ(media_->control_state, STATE_KEEP_ALIVE) << "every answer ends a pending control operation";
  }
}

// The camera's answer to a time request sent over the channel reaches the viewer as 22, and the
// pending request ends; one too short for its clock is dropped and the request stays pending.
TEST_F(MediaChannel, CameraTimeAnswerOverTheChannel) {
  media_->fast_connect = 1;
  const struct {
    const char *name;
    size_t inner_len;
    uint8_t first_clock_byte;
    int result;
    int replies;
    int failed;
    uint8_t control_state_after;
  } rows[] = {
      {"a valid clock", 44, 15, MEDIA_HANDLED, 1, 0, STATE_KEEP_ALIVE},
      {"no valid clock on the camera", 44, 3, MEDIA_HANDLED, 1, 1, STATE_KEEP_ALIVE},
      {"too short for the clock", 27, 15, MEDIA_BAD_CONTROL, 0, -1, STATE_GET_CAM_TIME},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    // Each row starts pending in STATE_GET_CAM_TIME with reTx_cnt 2 and next_tx_ms 77. The clock
    // bytes are patched at offsets 20..25, which a 27-byte inner cuts short.
    media_->control_state = STATE_GET_CAM_TIME;
    media_->reTx_cnt = 2;
    media_->next_tx_ms = 77;
    EXPECT_EQ(Feed(Control(GET_CAM_TIME_RESP_OP, 4, row.inner_len,
                           {{20, row.first_clock_byte}, {21, 6}, {22, 30}, {23, 12}, {24, 34}, {25, 56}})),
              row.result);
    ASSERT_EQ(Count("cam_time"), row.replies);
    if (row.replies > 0) {
      EXPECT_EQ(Last("cam_time")->failed, row.failed);
    }
    EXPECT_EQ(media_->control_state, row.control_state_after);
    // Only a handled answer refills reTx_cnt to 10. Only an answer with failed 0 moves next_tx_ms
    // 10000 ahead; the failed 1 and the dropped (-1) rows keep 77.
    EXPECT_EQ(media_->reTx_cnt, row.result == MEDIA_HANDLED ? 10 : 2);
    EXPECT_EQ(media_->next_tx_ms, row.failed == 0 ? ManualNow() + 10000 : 77u);
  }
}

TEST_F(MediaChannel, ConfirmedResumeOwesThePlayReply) {
  media_->fast_connect = 1;
  media_->control_state = STATE_RESUME;
  // Bit 0x40 of sock_flags marks the play reply as owed. Clearing it on the first confirmation is
  // why a second confirmation sends nothing.
  media_->sock_flags |= 0x40;
  EXPECT_EQ(Feed(Control(CONTROL_CONF_OP)), MEDIA_HANDLED);
  ASSERT_EQ(Count("play"), 1);
  const Reply &r = *Last("play");
  EXPECT_EQ(r.failed, 0);
  // The play reply names the viewer's port in network order, and carries 32 at byte 1 and the
  // camera id at 6..8.
  EXPECT_EQ(r.port_net, htons(PortOf(viewer_)));
  ASSERT_EQ(r.bytes.size(), 32u);
  EXPECT_EQ(r.bytes[1], 32);
  EXPECT_EQ(r.bytes[5], SENDER_ENGINE);
  EXPECT_EQ(memcmp(r.bytes.data() + 6, kCamId, 3), 0);
  EXPECT_EQ(media_->sock_flags & 0x40, 0);
  EXPECT_NE(windowInfo[0].job_flags & 0x02, 0);
  EXPECT_EQ(media_->control_state, STATE_KEEP_ALIVE);
  Feed(Control(CONTROL_CONF_OP));
  EXPECT_EQ(Count("play"), 1) << "owed once";
}

TEST_F(MediaChannel, ControlMessagesThatDoNotUnscrambleAreDropped) {
  media_->fast_connect = 1;
  media_->control_state = STATE_PAUSE;
  media_->reTx_cnt = 2;
  Datagram d = Control(CONTROL_CONF_OP);
  // Flipping one bit at datagram offset 10, which is inner byte 6, makes the message fail to
  // unscramble.
  d[10] ^= 0x40;
  EXPECT_EQ(Feed(d), MEDIA_BAD_CONTROL);
  EXPECT_EQ(media_->control_state, STATE_PAUSE);
  EXPECT_EQ(media_->reTx_cnt, 2);
  // A marker followed by three bytes is rejected the same way.
  EXPECT_EQ(Feed(Datagram{0x99, 0x99, 0x99, 0x99, 1, 2, 3}), MEDIA_BAD_CONTROL);
  // Nor does it count as a sign of life, and neither does a datagram without a marker.
  media_->control_state = STATE_KEEP_ALIVE;
  EXPECT_EQ(Feed(d), MEDIA_BAD_CONTROL);
  EXPECT_EQ(Feed(Ts(188, 0x01)), MEDIA_DROPPED);
  EXPECT_EQ(media_->reTx_cnt, 2);
}

TEST_F(MediaChannel, CameraCloseOverTheChannelClosesTheWindow) {
  media_->fast_connect = 1;
  // The close carries 5 at inner byte 19. The window is reported closed and its slot pointer
  // cleared.
  EXPECT_EQ(Feed(Control(CLOSE_OP, 2, 56, {{19, 5}})), MEDIA_HANDLED);
  EXPECT_EQ(Count("window_closed"), 1);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

// A forward whose send fails hard marks the window; the window is closed only after the handler
// has returned, by the loop's deferred work.
TEST_F(MediaChannel, ForwardFailureClosesTheWindowAfterTheHandler) {
  // The hook fails every send with EPIPE, which the handler treats as a hard failure.
  RobustSendHook = [](int, const void *, size_t, const sockaddr_in *) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  Feed(Ts(188, 0x44));
  EXPECT_EQ(media_->vlc_sockfd, 0) << "the viewer socket is closed and zeroed at once";
  EXPECT_EQ(windowInfo[0].sock_info[1], media_) << "the window itself waits for the deferred work";
  RunDeferredWork(&Msockfd);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

// A play (being confirmed, or playing) is forwarded to the port its request named, where the viewer
// listens already; a play that named none, and the SD-card exchanges that name none, get a free
// port that the reply names.
TEST_F(MediaChannel, ViewerPortIsTheRequestsForAPlayAndAFreeRandomOneOtherwise) {
  // The fixture's binding sends to the viewer's port on loopback, and its own socket is bound to
  // 127.0.0.1.
  EXPECT_EQ(ntohs(media_->vlc_addr.sin_port), PortOf(viewer_));
  EXPECT_EQ(media_->vlc_addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  sockaddr_in local{};
  socklen_t n = sizeof local;
  ASSERT_EQ(getsockname(media_->vlc_sockfd, reinterpret_cast<sockaddr *>(&local), &n), 0);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "media leaves from 127.0.0.1";

  // In STATE_PLAY, with the window still naming the viewer's port, binding again returns that
  // port.
  media_->state = STATE_PLAY;
  EXPECT_EQ(ntohs(CreateBindingWithOSR(media_)), PortOf(viewer_)) << "the play being confirmed";

  const struct {
    const char *name;
    uint8_t state;
    uint16_t named;
  } rows[] = {{"a play that named no port", STATE_PLAY, 0}, {"an SD-card deletion", STATE_DEL_SDCARD_FILE, 45678}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    windowInfo[0].media_port = row.named;
    media_->state = row.state;
    const uint16_t port = ntohs(CreateBindingWithOSR(media_));
    // A drawn port lies in 40000..59999, differs from both the viewer's port and the named one,
    // and is still free for the viewer to bind.
    EXPECT_GE(port, 40000);
    EXPECT_LE(port, 59999);
    EXPECT_NE(port, PortOf(viewer_));
    EXPECT_NE(port, row.named);
    int taker = Bound("127.0.0.1", port);
    EXPECT_GT(taker, 0) << "the named port is free for the viewer to bind";
    close(taker);
  }
}

TEST_F(MediaChannel, ElevenTakenRandomPortsGiveNoBinding) {
  media_->state = STATE_DEL_SDCARD_FILE;
  // Seeding 99, binding the ports p2pc_rand() % 20000 + 40000 gives, then seeding 99 again makes
  // CreateBindingWithOSR draw those same eleven ports. With all of them taken it returns 0 and
  // leaves vlc_sockfd at 0.
  p2pc_seed_random(99);
  std::vector<int> held;
  for (int i = 0; i < 11; ++i) held.push_back(Bound("127.0.0.1", static_cast<uint16_t>(p2pc_rand() % 20000 + 40000)));
  p2pc_seed_random(99);
  EXPECT_EQ(CreateBindingWithOSR(media_), 0);
  EXPECT_EQ(media_->vlc_sockfd, 0);
  // Bound gives a non-positive result when it cannot bind, for instance when one port is drawn
  // twice, so only positive descriptors are closed.
  for (int fd : held)
    if (fd > 0) close(fd);
}

}  // namespace
}  // namespace road_test
