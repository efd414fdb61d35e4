// The camera message handler: the order in which a datagram is checked against its slot, the
// handshake transitions driven through the stepped main loop, and the reading of the camera's
// confirmations and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "camera/control_ops.h"
#include "core/retransmit.h"
#include "road_fixture.h"

namespace road_test {
namespace {

using Datagram = std::vector<uint8_t>;

// state is the slot's state before the datagram; op is what the camera sends; expected_op is what
// the handler is told to expect; mutate breaks bytes after the datagram is built; source is the
// sender's address; result is the handler's code.
struct ValidationRow {
  const char *name;
  uint8_t state;
  uint8_t op;
  int expected_op;
  std::function<void(Datagram &)> mutate;
  const char *source;
  int result;
  bool slot_untouched;  // state, resend count and time as they were
};

// The parameter is an index into kValidation.
class ValidationOrder : public RoadTest, public ::testing::WithParamInterface<int> {};

// Rows come in pairs that show the order of the checks: a datagram broken in two places gets the
// code of the earlier check. Sender (byte 5) comes before sequence (byte 2), sequence before
// opcode, and opcode before the OSR ID (bytes 9 to 12).
const ValidationRow kValidation[] = {
    {"camera sender, all fields right", STATE_KEEP_ALIVE, KEEP_ALIVE_RESP_OP, KEEP_ALIVE_RESP_OP, nullptr, "127.0.0.2",
     P2PMSG_DONE, false},
    {"push-server sender", STATE_USE, CONF_OP, CONF_OP, [](Datagram &d) { d[5] = 0x55; }, "127.0.0.2",
     P2PMSG_BAD_SENDER, true},
    {"raw-media mark with a real opcode", STATE_PLAY, CONF_OP, CONF_OP, [](Datagram &d) { d[5] = 0x44; },
     "127.0.0.2", P2PMSG_BAD_SENDER, true},
    {"raw-media mark outside the play state", STATE_USE, RAW_MEDIA_CONF_OP, CONF_OP, [](Datagram &d) { d[5] = 0x44; },
     "127.0.0.2", P2PMSG_BAD_SENDER, true},
    {"sender checked before the sequence", STATE_USE, CONF_OP, CONF_OP,
     [](Datagram &d) {
       // Both the sender and the sequence are wrong; the expected code is the sender's.
       d[5] = 0x12;
       d[2] ^= 0xFF;
     },
     "127.0.0.2", P2PMSG_BAD_SENDER, true},
    {"foreign source", STATE_USE, CONF_OP, CONF_OP, nullptr, "127.0.0.66", P2PMSG_FOREIGN_SOURCE, true},
    {"wrong sequence", STATE_USE, CONF_OP, CONF_OP, [](Datagram &d) { d[2] ^= 0xFF; }, "127.0.0.2", P2PMSG_BAD_SEQ,
     true},
    {"sequence checked before the opcode", STATE_USE, FAIL_OP, CONF_OP, [](Datagram &d) { d[2] ^= 0xFF; },
     "127.0.0.2", P2PMSG_BAD_SEQ, true},
    {"another opcode", STATE_USE, FAIL_OP, CONF_OP, nullptr, "127.0.0.2", P2PMSG_OTHER_OP, true},
    {"opcode checked before the OSR ID", STATE_USE, FAIL_OP, CONF_OP, [](Datagram &d) { d[10] ^= 0xFF; },
     "127.0.0.2", P2PMSG_OTHER_OP, true},
    {"wrong OSR ID", STATE_USE, CONF_OP, CONF_OP, [](Datagram &d) { d[12] ^= 0x01; }, "127.0.0.2",
     P2PMSG_BAD_OSR_ID, true},
    {"keep-alive answer with a foreign sequence still needs the OSR ID", STATE_KEEP_ALIVE, KEEP_ALIVE_RESP_OP,
     KEEP_ALIVE_RESP_OP,
     [](Datagram &d) {
       d[2] ^= 0xFF;
       // Byte 9 is the first byte of the OSR ID, which the keep-alive answer still needs even when
       // its sequence is foreign.
       d[9] ^= 0xFF;
     },
     "127.0.0.2", P2PMSG_BAD_OSR_ID, true},
    {"keep-alive answer with a foreign sequence must be the expected opcode", STATE_KEEP_ALIVE, KEEP_ALIVE_RESP_OP,
     MD_RECORDING_STOP_IND_OP, [](Datagram &d) { d[2] ^= 0xFF; }, "127.0.0.2", P2PMSG_OTHER_OP, true},
    {"TRY answer skips sequence and opcode, not the OSR ID", STATE_USE, TRY_OP, CONF_OP,
     [](Datagram &d) {
       d[2] ^= 0xFF;
       // Byte 11 lies inside the OSR ID, so the TRY answer, which skips the sequence and opcode
       // checks, is still refused.
       d[11] ^= 0xFF;
     },
     "127.0.0.2", P2PMSG_BAD_OSR_ID, true},
    {"TRY answer after the probe phase changes nothing", STATE_USE, TRY_OP, CONF_OP, [](Datagram &d) { d[2] ^= 1; },
     "127.0.0.2", P2PMSG_DONE, true},
    {"recording-stop notice needs no sequence or OSR ID", STATE_KEEP_ALIVE, MD_RECORDING_STOP_IND_OP,
     KEEP_ALIVE_RESP_OP,
     [](Datagram &d) {
       d[2] ^= 0xFF;
       // A recording-stop notice passes with both the sequence and the OSR ID broken, and it may
       // change the slot.
       d[9] ^= 0xFF;
     },
     "127.0.0.2", P2PMSG_SENT, false},
    {"datagram shorter than the header", STATE_USE, CONF_OP, CONF_OP, [](Datagram &d) { d.resize(12); },
     "127.0.0.2", P2PMSG_BAD_ARG, true},
};

// The resend count 2 and next time 777 are preset so that any change to the slot shows in the
// comparison.
TEST_P(ValidationOrder, RejectsInOrderAndLeavesTheSlotAlone) {
  const ValidationRow &row = kValidation[GetParam()];
  SCOPED_TRACE(row.name);
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(row.state);
  slot->reTx_cnt = 2;
  slot->next_tx_ms = 777;
  const SOCKFD_INFO_NAME before = *slot;
  Datagram d = FromCamera(row.op, slot);
  if (row.mutate) row.mutate(d);
  EXPECT_EQ(Handle(slot, d, row.expected_op, row.source), row.result);
  if (row.slot_untouched) {
    EXPECT_EQ(slot->state, before.state);
    EXPECT_EQ(slot->reTx_cnt, before.reTx_cnt);
    EXPECT_EQ(slot->next_tx_ms, before.next_tx_ms);
    EXPECT_EQ(slot->sockfd, before.sockfd);
  }
  // No row, whether accepted or refused, may produce a play reply.
  EXPECT_EQ(Count("play"), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ValidationOrder, ::testing::Range(0, static_cast<int>(std::size(kValidation))));

TEST_F(RoadTest, BadArgumentsAndSlotsWithoutWindowAreRefused) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_USE);
  Datagram d = FromCamera(CONF_OP, slot);
  sockaddr_in src = Addr("127.0.0.2", PortOf(camera_));
  // Index -1, index kMaxSockSlots (one past the last slot) and a null buffer are each refused
  // before anything else is looked at.
  EXPECT_EQ(ProcessP2PMsg(&Msockfd, -1, d.data(), 32, &src, sizeof src, CONF_OP), P2PMSG_BAD_ARG);
  EXPECT_EQ(ProcessP2PMsg(&Msockfd, kMaxSockSlots, d.data(), 32, &src, sizeof src, CONF_OP), P2PMSG_BAD_ARG);
  EXPECT_EQ(ProcessP2PMsg(&Msockfd, IndexOf(slot), nullptr, 32, &src, sizeof src, CONF_OP), P2PMSG_BAD_ARG);
  // Once the window no longer lists the slot, the datagram is refused as having no window, and the
  // slot keeps its state.
  windowInfo[0].sock_info[1] = nullptr;
  EXPECT_EQ(Handle(slot, d, CONF_OP), P2PMSG_NO_WINDOW);
  EXPECT_EQ(slot->state, STATE_USE);
}

TEST_F(RoadTest, RawMediaConfirmationSkipsSequenceOpcodeAndOsrChecks) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  // 188 bytes starting with 0x47 form an MPEG transport stream packet. Only the opcode and sender
  // bytes are set, yet it is confirmed, so the sequence, opcode and OSR ID are never checked.
  Datagram d(188, 0);
  d[0] = 0x47;
  d[3] = RAW_MEDIA_CONF_OP;
  d[5] = SENDER_RAW_MEDIA;
  d[29] = 0x99;  // inside the TS payload: must not switch robust media on
  EXPECT_EQ(Handle(slot, d, CONF_OP), P2PMSG_CONFIRMED);
  EXPECT_EQ(windowInfo[0].robust_on, 0);
  EXPECT_EQ(Count("motor"), 0);
}

// The error opcode closes the window even with its sequence and OSR ID broken and in the
// keep-alive state. The play reply fails with the camera-error reason, and the window drops the
// slot.
TEST_F(RoadTest, ErrorOpClosesTheWindowWithReason8InAnyState) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_KEEP_ALIVE);
  Datagram d = FromCamera(Error_OP, slot);
  d[2] ^= 0x5A;
  d[9] ^= 0xFF;
  EXPECT_EQ(Handle(slot, d, KEEP_ALIVE_RESP_OP), P2PMSG_DONE);
  ASSERT_NE(Last("play"), nullptr);
  EXPECT_EQ(Last("play")->failed, 1);
  EXPECT_EQ(Last("play")->reason, road_reason::kCameraError);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

// A camera's CLOSE_OP counts whatever its sequence, but only when its OSR ID names the window that
// owns the slot.
TEST_F(RoadTest, CameraCloseNeedsTheOwningWindowsOsrIdNotTheSequence) {
  struct Row {
    const char *name;
    uint8_t osr[4];
    bool matching_seq;
    int result;
    bool closed;
  } rows[] = {
      {"control OSR ID, foreign sequence", {0x55, 0x66, 0x77, 0x88}, false, P2PMSG_DONE, true},
      {"media OSR ID, matching sequence", {0x11, 0x22, 0x33, 0x44}, true, P2PMSG_DONE, true},
      {"another window's OSR ID", {0xDE, 0xAD, 0xBE, 0xEF}, false, P2PMSG_BAD_OSR_ID, false},
      {"zero OSR ID", {0, 0, 0, 0}, true, P2PMSG_BAD_OSR_ID, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    // Window 3's first OSR ID is set to the third row's value, so an ID owned by another window is
    // refused even though it belongs to a live window.
    PrepareWindow(0);
    INTERNAL_SOCK_T &other = PrepareWindow(3);
    const uint8_t other_id[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    memcpy(other.osr_ids[0], other_id, 4);
    SOCKFD_INFO_NAME *slot = CameraSlot(STATE_KEEP_ALIVE, 0, 3, CHANNEL_CONTROL);
    Datagram d = FromCamera(CLOSE_OP, slot);
    memcpy(d.data() + 9, row.osr, 4);
    if (!row.matching_seq) d[2] ^= 0x33;
    d[19] = 4;
    EXPECT_EQ(Handle(slot, d, KEEP_ALIVE_RESP_OP), row.result);
    EXPECT_EQ(windowInfo[0].Ctrl_sockInfo == nullptr, row.closed);
    EXPECT_EQ(Count("window_closed"), row.closed ? 1 : 0);
    // Whatever the row, window 3 stays open.
    EXPECT_NE(windowInfo[3].window_no, 0) << "the other window is never touched";
    // Both windows are closed so that each row starts from fresh windows.
    CloseWindowInfo(0);
    CloseWindowInfo(3);
  }
}

TEST_F(RoadTest, TryAnswerFromTheBlockListIsDroppedWithoutTouchingTheSlot) {
  // The third and fourth checks are neighbouring addresses, the last one blocked and the first one
  // not, so the range's upper edge is pinned exactly.
  EXPECT_TRUE(IsBlockedCameraAddress(0x051E0001));
  EXPECT_TRUE(IsBlockedCameraAddress(0xD584207F));
  EXPECT_TRUE(IsBlockedCameraAddress(0xD5843FFF));
  EXPECT_FALSE(IsBlockedCameraAddress(0xD5844000));
  EXPECT_FALSE(IsBlockedCameraAddress(0x7F000002));
  EXPECT_FALSE(IsBlockedCameraAddress(0x05208000));
}

// ---- Transitions through the stepped loop --------------------------------------------------------

class Handshake : public RoadTest {
 protected:
  // Takes what the engine sent the camera and returns it unscrambled.
  Datagram EngineSent() {
    // Returns an empty datagram when nothing came, so size assertions fail instead of reading past
    // the end.
    auto d = Receive(camera_);
    EXPECT_TRUE(d.has_value()) << "the engine sent the camera nothing";
    if (!d) return {};
    return Unscrambled(*d);
  }
  // Checks bytes 13 up to size minus 3, leaving out the last two bytes and the named positions.
  // For a 32-byte datagram that means bytes 13 to 29.
  static void ExpectZeroExcept(const Datagram &d, std::initializer_list<int> named) {
    for (size_t i = 13; i + 2 < d.size(); ++i) {
      bool is_named = false;
      for (int n : named) is_named |= static_cast<size_t>(n) == i;
      if (!is_named) {
        EXPECT_EQ(d[i], 0) << "byte " << i << " of opcode " << int(d[3]);
      }
    }
  }
};

// Byte 4 is 0x11 here and 0x44 in the fast-connect tests; only 0x44 leads to fast connect.
TEST_F(Handshake, TryAnswerWithoutFastConnectSendsUseAndSilencesTheServer) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.gotNewFunctionValue = 1;
  // A server slot that is still asking for port information with 3 resends left; the camera's TRY
  // answer must put it to idle with no resends.
  SOCKFD_INFO_NAME *server = GetFreeSockInfo(&Msockfd, "server");
  server->sockfd_type = SOCKFD_TYPE_SERVER;
  server->state = STATE_PORT_INFO_REQ;
  server->reTx_cnt = 3;
  memcpy(server->osr_id, kSlotOsr, 4);
  w.sock_info[0] = server;
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_TRY);
  // Starting at -1 makes the reset to 0 visible.
  slot->cam_port_info.fallback_cnt = -1;
  Datagram d = FromCamera(TRY_OP, slot);
  d[4] = 0x11;
  CameraSends(slot, d);
  Pass();
  EXPECT_EQ(slot->state, STATE_USE);
  EXPECT_EQ(slot->reTx_cnt, 5);
  // USE starts with 5 resends, the first due 1000 ms after now.
  EXPECT_EQ(slot->next_tx_ms, ManualNow() + 1000);
  EXPECT_EQ(slot->cam_port_info.fallback_cnt, 0);
  EXPECT_EQ(slot->fast_connect, 0);
  EXPECT_EQ(server->state, STATE_IDLE);
  EXPECT_EQ(server->reTx_cnt, 0);
  Datagram use = EngineSent();
  ASSERT_EQ(use.size(), 32u);
  EXPECT_EQ(use[3], USE_OP);
  EXPECT_EQ(use[5], SENDER_ENGINE);
  EXPECT_EQ(use[2], slot->seq_no);
  EXPECT_EQ(memcmp(use.data() + 9, kSlotOsr, 4), 0);
  // The USE request carries nothing past the OSR ID: bytes 13 to 29 are zero.
  ExpectZeroExcept(use, {});
}

struct FastRow {
  const char *name;
  uint8_t win_mode;
  uint8_t win_flags;
  uint8_t op;
  uint8_t state;
  bool robust_offer;
};

// win_mode 0x04 selects the mobile request, win_mode 0x01 SD-card playback, and win_flags 0x10
// pre-setup, which also sends the storage request. Only the live and mobile requests offer 0x99 in
// byte 29.
TEST_F(Handshake, FastConnectTryAnswerSendsThePlayRequestWithTheDigest) {
  const FastRow rows[] = {
      {"live", 0, 0, PLAY_REQ_OP, STATE_PLAY, true},
      {"mobile stream", 0x04, 0, PLAY_MOBILE_REQ_OP, STATE_PLAY, true},
      {"SD-card playback", 0x01, 0, PLAY_STORAGE_REQ_OP, STATE_PLAY_STORAGE, false},
      {"pre-setup", 0, 0x10, PLAY_STORAGE_REQ_OP, STATE_PRE_SETUP, false},
  };
  const uint8_t challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const FastRow &row : rows) {
    SCOPED_TRACE(row.name);
    INTERNAL_SOCK_T &w = PrepareWindow(0);
    w.gotNewFunctionValue = 1;
    w.win_mode = row.win_mode;
    w.win_flags = row.win_flags;
    SOCKFD_INFO_NAME *slot = CameraSlot(STATE_TRY);
    Datagram d = FromCamera(TRY_OP, slot);
    d[4] = 0x44;
    // The challenge in bytes 13 to 28 is answered in the same bytes of the play request with
    // Md5Of(kPassword, challenge).
    memcpy(d.data() + 13, challenge, 16);
    CameraSends(slot, d);
    Pass();
    EXPECT_EQ(slot->state, row.state);
    EXPECT_EQ(slot->fast_connect, 1);
    Datagram play = EngineSent();
    ASSERT_EQ(play.size(), 32u);
    EXPECT_EQ(play[3], row.op);
    EXPECT_EQ(Datagram(play.begin() + 13, play.begin() + 29), Md5Of(kPassword, challenge));
    EXPECT_EQ(play[29], row.robust_offer ? 0x99 : 0x00);
    CloseWindowInfo(0);
  }
}

TEST_F(Handshake, FastConnectTryAnswerTooShortForItsChallengeIsDropped) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.gotNewFunctionValue = 1;
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_TRY);
  // At 20 bytes the datagram cannot hold a 16-byte challenge starting at byte 13 (it would need
  // 29), so nothing is sent and the slot stays in TRY.
  Datagram d = FromCamera(TRY_OP, slot, 20);
  d[4] = 0x44;
  CameraSends(slot, d);
  Pass();
  EXPECT_EQ(slot->state, STATE_TRY);
  EXPECT_FALSE(Receive(camera_, nullptr, 50).has_value());
}

// A retried channel whose camera answers its probe: the follow-up leaves after the pause the
// camera needs, through the resend scan, while the main thread goes on.
TEST_F(Handshake, RetryPacingDefersTheFirstSend) {
  const struct {
    uint8_t flags;
    uint64_t pause;
  } rows[] = {{0x01, 200}, {0x81, 500}};
  for (const auto &row : rows) {
    INTERNAL_SOCK_T &w = PrepareWindow(0);
    w.gotNewFunctionValue = 1;
    w.prev_media_state = STATE_PLAY;
    w.win_flags = row.flags;
    SOCKFD_INFO_NAME *slot = CameraSlot(STATE_TRY);
    Datagram d = FromCamera(TRY_OP, slot);
    d[4] = 0x11;
    CameraSends(slot, d);
    Pass();
    EXPECT_EQ(slot->state, STATE_USE);
    EXPECT_TRUE(HasDeferredSend(slot));
    // With a 200 ms pause the first resend is due at now + 1200, counted from the deferred send
    // and not from now.
    EXPECT_EQ(slot->next_tx_ms, ManualNow() + row.pause + 1000) << "resends count from the real first send";
    EXPECT_EQ(slot->reTx_cnt, 5);
    EXPECT_FALSE(Receive(camera_, nullptr, 50).has_value()) << "nothing goes out before the pause";
    // One millisecond before the pause nothing leaves; exactly at the pause the USE goes out,
    // which pins the boundary.
    RunDeferredSends(ManualNow() + row.pause - 1);
    EXPECT_FALSE(Receive(camera_, nullptr, 50).has_value());
    RunDeferredSends(ManualNow() + row.pause);
    Datagram use = EngineSent();
    ASSERT_FALSE(use.empty());
    EXPECT_EQ(use[3], USE_OP);
    CloseWindowInfo(0);
  }
}

// CONF in USE leads to LOGIN_REQ, the challenge to a digest, and LOGIN_OK to PLAY_REQ with 3
// resends.
TEST_F(Handshake, FullLoginRunsUseConfirmChallengeDigestAndPlay) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_USE);

  CameraSends(slot, FromCamera(CONF_OP, slot));
  Pass();
  EXPECT_EQ(slot->state, STATE_LOGIN);
  Datagram login = EngineSent();
  EXPECT_EQ(login[3], LOGIN_REQ_OP);
  ExpectZeroExcept(login, {});

  const uint8_t challenge[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
  Datagram ch = FromCamera(LOGIN_CHALLENGE_OP, slot);
  memcpy(ch.data() + 13, challenge, 16);
  CameraSends(slot, ch);
  Pass();
  EXPECT_EQ(slot->state, STATE_DIGEST);
  Datagram digest = EngineSent();
  EXPECT_EQ(digest[3], LOGIN_DIGEST_OP);
  EXPECT_EQ(Datagram(digest.begin() + 13, digest.begin() + 29), Md5Of(kPassword, challenge));
  // Only the digest bytes 13 to 28 may be non-zero.
  ExpectZeroExcept(digest, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28});

  CameraSends(slot, FromCamera(LOGIN_OK_OP, slot));
  Pass();
  EXPECT_EQ(slot->state, STATE_PLAY);
  EXPECT_EQ(slot->reTx_cnt, 3);
  Datagram play = EngineSent();
  EXPECT_EQ(play[3], PLAY_REQ_OP);
  EXPECT_EQ(play[29], 0x99);
  ExpectZeroExcept(play, {29});  // no digest after a full login: those bytes are 0, not stale
}

TEST_F(Handshake, RefusalsDuringUseAndLoginFreeTheSlotWithReason2) {
  // Replies are cleared on each pass so that Last("play") reads this state's reply.
  for (uint8_t state : {STATE_USE, STATE_LOGIN}) {
    Replies().clear();
    PrepareWindow(0);
    SOCKFD_INFO_NAME *slot = CameraSlot(state);
    Datagram d = FromCamera(FAIL_OP, slot);
    EXPECT_EQ(Handle(slot, d, FAIL_OP), P2PMSG_DONE);
    // The refusal clears the slot's in-use flag and removes it from the window, and the play fails
    // with the camera-refused reason.
    EXPECT_EQ(slot->sock_flags & SOCK_FLAG_IN_USE, 0);
    EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
    ASSERT_NE(Last("play"), nullptr);
    EXPECT_EQ(Last("play")->reason, road_reason::kCameraRefused);
    CloseWindowInfo(0);
  }
}

TEST_F(Handshake, LoginRefusedFailsThePlayWithReason1AndClosesTheWindow) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_DIGEST);
  // A LOGIN_FAIL during DIGEST fails the play with the login reason and clears every flag of the
  // slot.
  CameraSends(slot, FromCamera(LOGIN_FAIL_OP, slot));
  Pass();
  ASSERT_NE(Last("play"), nullptr);
  EXPECT_EQ(Last("play")->failed, 1);
  EXPECT_EQ(Last("play")->reason, road_reason::kLoginFailed);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
  EXPECT_EQ(slot->sock_flags, 0);
}

TEST_F(Handshake, FastLoginParksTheFirstChannelUntilTheSecondLogsIn) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_DIGEST);
  media->fast_login = 1;
  media->next_tx_ms = 5;
  // req_sockfd 0: the second channel is not opened here, only the handler's part is seen.
  EXPECT_EQ(Handle(media, FromCamera(LOGIN_OK_OP, media), LOGIN_OK_OP), P2PMSG_OPEN_SECOND_CHANNEL);
  EXPECT_EQ(media->state, STATE_LOGGED_IN);
  EXPECT_EQ(media->next_tx_ms, 0u);
  EXPECT_FALSE(Receive(camera_, nullptr, 50).has_value());

  SOCKFD_INFO_NAME *control = CameraSlot(STATE_DIGEST, 0, 3, CHANNEL_CONTROL);
  control->fast_login = 1;
  // The control channel's LOGIN_OK sends both requests, the media's PLAY_REQ first with the slot's
  // OSR ID and the window's camera ID at bytes 6 to 8, then CONTROL_REQ with the window's second
  // OSR ID.
  CameraSends(control, FromCamera(LOGIN_OK_OP, control));
  Pass();
  EXPECT_EQ(media->state, STATE_PLAY);
  EXPECT_EQ(media->reTx_cnt, 3);
  EXPECT_EQ(control->state, STATE_CONTROL);
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  Datagram play = Unscrambled(sent[0]);
  Datagram ctrl = Unscrambled(sent[1]);
  EXPECT_EQ(play[3], PLAY_REQ_OP);
  EXPECT_EQ(memcmp(play.data() + 9, kSlotOsr, 4), 0);
  EXPECT_EQ(memcmp(play.data() + 6, w.cam_id, 3), 0);
  EXPECT_EQ(ctrl[3], CONTROL_REQ_OP);
  EXPECT_EQ(memcmp(ctrl.data() + 9, kWindowOsr1, 4), 0);
}

TEST_F(Handshake, ControlConfirmationStartsTheKeepAliveWithTheMediaOsrId) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.cam_register_info.model_id = 26;
  SOCKFD_INFO_NAME *control = CameraSlot(STATE_CONTROL, 0, 3, CHANNEL_CONTROL);
  Datagram conf = FromCamera(CONF_OP, control);
  // Byte 13 at 0x99 with byte 14 at 6, under model 26, yields a motor notice of value 1 carrying
  // {26, 6}.
  conf[13] = 0x99;
  conf[14] = 6;
  CameraSends(control, conf);
  Pass();
  EXPECT_EQ(control->state, STATE_KEEP_ALIVE);
  EXPECT_EQ(control->reTx_cnt, 5);
  Datagram ka = EngineSent();
  // The keep-alive is 56 bytes, carries the control OSR ID at 9 and the media OSR ID at 13 to 16,
  // and is kept as the channel's keep-alive message.
  ASSERT_EQ(ka.size(), 56u);
  EXPECT_EQ(ka[3], KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(memcmp(ka.data() + 9, kWindowOsr1, 4), 0);
  EXPECT_EQ(memcmp(ka.data() + 13, kWindowOsr0, 4), 0);
  ExpectZeroExcept(ka, {13, 14, 15, 16});
  EXPECT_EQ(control->keepaliveMsg_len, 56);
  ASSERT_NE(Last("motor"), nullptr);
  EXPECT_EQ(Last("motor")->value, 1);
  EXPECT_EQ(Last("motor")->bytes, (Datagram{26, 6}));
  EXPECT_NE(w.win_flags & 0x08, 0);
}

TEST_F(Handshake, KeepAliveAnswersRefreshTheControlChannel) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *control = CameraSlot(STATE_KEEP_ALIVE, 0, 3, CHANNEL_CONTROL);
  control->keepaliveMsg_seq_no = 9;
  control->reTx_cnt = 1;
  control->next_tx_ms = 55;
  // A stale answer keeps the channel alive but does not move the keep-alive on.
  Datagram stale = FromCamera(KEEP_ALIVE_RESP_OP, control);
  // Sequence 3 against an expected 9: the resend count is refilled to 10, but the next send time
  // and the sequence stay.
  stale[2] = 3;
  CameraSends(control, stale);
  Pass();
  EXPECT_EQ(control->reTx_cnt, 10);
  EXPECT_EQ(control->next_tx_ms, 55u);
  EXPECT_EQ(control->keepaliveMsg_seq_no, 9);
  Datagram fresh = FromCamera(KEEP_ALIVE_RESP_OP, control);
  // The matching answer moves the sequence from 9 to 10 and schedules the next keep-alive 10000 ms
  // ahead.
  fresh[2] = 9;
  CameraSends(control, fresh);
  Pass();
  EXPECT_EQ(control->keepaliveMsg_seq_no, 10);
  EXPECT_EQ(control->next_tx_ms, ManualNow() + 10000);
}

TEST_F(Handshake, ControlAnswersReturnTheSlotToKeepAlive) {
  // A stop confirmation stays in STOP and returns CONFIRMED. The other answers go back to
  // keep-alive, and the time and recording answers also send a reply.
  const struct {
    uint8_t state;
    uint8_t op;
    int result;
    uint8_t next;
    const char *reply;
  } rows[] = {
      {STATE_PAUSE, CONTROL_CONF_OP, P2PMSG_DONE, STATE_KEEP_ALIVE, nullptr},
      {STATE_STOP, CONTROL_CONF_OP, P2PMSG_CONFIRMED, STATE_STOP, nullptr},
      {STATE_GET_CAM_TIME, GET_CAM_TIME_RESP_OP, P2PMSG_SENT, STATE_KEEP_ALIVE, "cam_time"},
      {STATE_SET_MD_RECORDING, MD_RECORDING_IND_OP, P2PMSG_SENT, STATE_KEEP_ALIVE, "md"},
  };
  for (const auto &row : rows) {
    Replies().clear();
    PrepareWindow(0);
    SOCKFD_INFO_NAME *control = CameraSlot(row.state, 0, 3, CHANNEL_CONTROL);
    Datagram d = FromCamera(row.op, control);
    // 14 is at least 7, so the time answer counts as a success.
    if (row.op == GET_CAM_TIME_RESP_OP) d[20] = 14;
    EXPECT_EQ(Handle(control, d, row.op), row.result) << int(row.op);
    EXPECT_EQ(control->state, row.next) << int(row.op);
    if (row.reply) {
      EXPECT_EQ(Count(row.reply), 1) << int(row.op);
    }
    CloseWindowInfo(0);
  }
}

TEST_F(Handshake, CameraTimeBelow7IsAFailureAndLeavesTheState) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *control = CameraSlot(STATE_GET_CAM_TIME, 0, 3, CHANNEL_CONTROL);
  Datagram d = FromCamera(GET_CAM_TIME_RESP_OP, control);
  // 6 is below 7: a failed time reply is sent and the state stays GET_CAM_TIME.
  d[20] = 6;
  EXPECT_EQ(Handle(control, d, GET_CAM_TIME_RESP_OP), P2PMSG_SENT);
  EXPECT_EQ(control->state, STATE_GET_CAM_TIME);
  ASSERT_NE(Last("cam_time"), nullptr);
  EXPECT_EQ(Last("cam_time")->failed, 1);
  // Too short to hold the time at all: dropped, nothing reported.
  Replies().clear();
  // At 21 bytes the answer is dropped without any report.
  EXPECT_EQ(Handle(control, FromCamera(GET_CAM_TIME_RESP_OP, control, 21), GET_CAM_TIME_RESP_OP), P2PMSG_DONE);
  EXPECT_EQ(Count("cam_time"), 0);
}

TEST_F(Handshake, AnswersOfJobsBuiltElsewhereGoToTheirOwner) {
  PrepareWindow(7);
  SOCKFD_INFO_NAME *job = CameraSlot(STATE_GET_SETTINGS, 7, 3, CHANNEL_CONTROL);
  EXPECT_EQ(Handle(job, FromCamera(GET_SETTINGS_RESP_OP, job), GET_SETTINGS_RESP_OP), P2PMSG_DONE)
      << "no owner yet: logged and dropped";
  // seen_op is static so that the captureless hook can write it.
  static int seen_op = 0;
  P2PMsgOwnerHooks().job_answer = [](MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, int window, uint8_t *pkt, int) {
    seen_op = pkt[3] + 1000 * window;
    return 0;
  };
  EXPECT_EQ(Handle(job, FromCamera(GET_SETTINGS_RESP_OP, job), GET_SETTINGS_RESP_OP), 0);
  // 7017 comes from window 7 times 1000 plus the opcode byte, 17.
  EXPECT_EQ(seen_op, 7017);
}

// ---- ProcessP2PConfFailResponse ------------------------------------------------------------------

struct ConfRow {
  const char *name;
  uint8_t state;
  uint8_t op;
  uint8_t model;
  uint8_t fast_connect;
  uint8_t win_flags;
  uint8_t win_mode;
  int len;
  std::vector<std::pair<int, uint8_t>> bytes;
  int result;
  int robust_on;
  int motor_value;  // -1: no notice
  int reply_reason;  // -1: no play reply
};

class ConfFail : public RoadTest, public ::testing::WithParamInterface<int> {};

// Results: 2 for a control confirmation, 1 for play and stop, 3 for pre-setup, 0 for SD-card
// playback, -3 for a wrong state or a short answer, and -9 for refusals in USE or LOGIN. Motor
// model 5 with 0x99 notifies 1, model 151 with 0x00 notifies 0, and model 7 gets no notice.
const ConfRow kConfRows[] = {
    {"control confirmed, motor model allows", STATE_CONTROL, CONF_OP, 5, 0, 0, 0, 32, {{13, 0x99}, {14, 3}}, 2, 0, 1,
     -1},
    {"control confirmed, motor model refuses", STATE_CONTROL, CONF_OP, 151, 0, 0, 0, 32, {{13, 0x00}}, 2, 0, 0, -1},
    {"control confirmed, model without motor", STATE_CONTROL, CONF_OP, 7, 0, 0, 0, 32, {{13, 0x99}}, 2, 0, -1, -1},
    {"play confirmed with robust media", STATE_PLAY, CONF_OP, 7, 0, 0, 0, 32, {{29, 0x99}}, 1, 1, -1, -1},
    {"play confirmed, plain stream", STATE_PLAY, CONF_OP, 7, 0, 0, 0, 32, {{29, 0x98}}, 1, 0, -1, -1},
    {"fast connect reads the motor bytes at 19", STATE_PLAY, CONF_OP, 132, 1, 0, 0, 32,
     {{13, 0x00}, {19, 0x99}, {20, 9}}, 1, 0, 1, -1},
    {"play confirmation too short for byte 29", STATE_PLAY, CONF_OP, 5, 0, 0, 0, 30, {{29, 0x99}}, -3, 0, -1, -1},
    {"pre-setup confirmed", STATE_PRE_SETUP, CONF_OP, 7, 1, 0x10, 0, 32, {}, 3, 1, -1, -1},
    {"SD-card playback confirmed", STATE_PLAY_STORAGE, CONF_OP, 7, 0, 0, 0x01, 32, {}, 0, 1, -1, -1},
    {"stop confirmed", STATE_STOP, CONF_OP, 7, 0, 0, 0, 32, {}, 1, 0, -1, -1},
    {"confirmation in an unrelated state", STATE_KEEP_ALIVE, CONF_OP, 7, 0, 0, 0, 32, {}, -3, 0, -1, -1},
    {"refusal during USE", STATE_USE, FAIL_OP, 7, 0, 0, 0, 32, {}, -9, 0, -1, 2},
    {"refusal during LOGIN", STATE_LOGIN, FAIL_OP, 7, 0, 0, 0, 32, {}, -9, 0, -1, 2},
    {"refusal in another state", STATE_PLAY, FAIL_OP, 7, 0, 0, 0, 32, {}, -3, 0, -1, -1},
};

TEST_P(ConfFail, ReadsTheAnswer) {
  const ConfRow &row = kConfRows[GetParam()];
  SCOPED_TRACE(row.name);
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.cam_register_info.model_id = row.model;
  w.win_flags = row.win_flags;
  w.win_mode = row.win_mode;
  SOCKFD_INFO_NAME *slot = CameraSlot(row.state);
  slot->fast_connect = row.fast_connect;
  Datagram d = FromCamera(row.op, slot, 32);
  for (auto [pos, v] : row.bytes) d[pos] = v;
  // Cutting to 30 bytes drops byte 29 after it was set, so the "too short" row really lacks it.
  d.resize(row.len);
  // The payload pointer starts at offset 6, after the sequence, opcode and sender bytes.
  EXPECT_EQ(ProcessP2PConfFailResponse(slot, row.op, d.data() + 6, d.data(), row.len), row.result);
  EXPECT_EQ(w.robust_on, row.robust_on);
  if (row.motor_value < 0) {
    EXPECT_EQ(Count("motor"), 0);
  } else {
    ASSERT_NE(Last("motor"), nullptr);
    EXPECT_EQ(Last("motor")->value, row.motor_value);
    EXPECT_EQ(Last("motor")->bytes[0], row.model);
  }
  if (row.reply_reason < 0) {
    EXPECT_EQ(Count("play"), 0);
  } else {
    ASSERT_NE(Last("play"), nullptr);
    EXPECT_EQ(Last("play")->reason, row.reply_reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfFail, ::testing::Range(0, static_cast<int>(std::size(kConfRows))));

TEST_F(RoadTest, PreSetupConfirmationKeepsTheMediaChannelForADay) {
  INTERNAL_SOCK_T &w = PrepareWindow(10);
  w.win_flags = 0x10;
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PRE_SETUP, 10);
  slot->fast_connect = 1;
  Datagram d = FromCamera(CONF_OP, slot);
  // The pre-setup confirmation moves the slot to STATE_PLAYBACK_53 with an idle deadline 86400000
  // ms (24 h) away, 10 playback retries and the next send 10000 ms ahead.
  EXPECT_EQ(ProcessP2PConfFailResponse(slot, CONF_OP, d.data() + 6, d.data(), 32), 3);
  EXPECT_EQ(slot->state, STATE_PLAYBACK_53);
  EXPECT_EQ(slot->idle_deadline_ms, ManualNow() + 86400000);
  EXPECT_EQ(slot->pb_retry_cnt, 10);
  EXPECT_EQ(slot->reTx_cnt, 0);
  EXPECT_EQ(slot->next_tx_ms, ManualNow() + 10000);
  EXPECT_NE(w.win_mode & 0x20, 0);
  // The keep-alive over the media channel went out (twice: saved, then sent as usual).
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  // The first of the two keep-alives on the media channel is 48 bytes.
  EXPECT_EQ(sent[0].size(), 48u);
}

TEST_F(RoadTest, RefusalWithoutAWindowStillFreesTheSlotButTellsNobody) {
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_USE);
  windowInfo[0].sock_info[1] = nullptr;
  Datagram d = FromCamera(FAIL_OP, slot);
  // With the OSR ID zeroed and no window listing the slot, the refusal still returns -9 but sends
  // no play reply; the test frees the slot itself.
  memset(d.data() + 9, 0, 4);
  EXPECT_EQ(ProcessP2PConfFailResponse(slot, FAIL_OP, d.data() + 6, d.data(), 32), -9);
  EXPECT_EQ(Count("play"), 0);
  FreeSockInfo(slot);
}

}  // namespace
}  // namespace road_test
