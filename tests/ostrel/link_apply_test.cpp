// Replies applied on the GUI thread, without sockets: statuses, records, upgrade status, the
// failure reason and the waits they end. Replies the engine sends come from the builders the
// contract test holds to the real engine (peers/engine_replies.h); the malformed ones, and forms
// the engine never sends, are written with the fake engine's own codec.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "link/engine_reply.h"
#include "link/reply_apply.h"
#include "link_harness.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"

namespace {

using namespace ostrel::link;
using namespace linktest;
using peer::EngineReplyWriter;
namespace replies = peer::replies;

// Each test starts from reset link state, settings blocks and waits, with a manual timer
// installed, so a wait times out only when the test fires the timer itself.
class LinkApply : public ::testing::Test {
 protected:
  // The timer and timeout are set after the reset, so every wait a test registers is scheduled on
  // `timer_` for 5000 ms; TimeOutGivesMinusOne checks exactly that duration.
  void SetUp() override {
    ResetLinkState();
    ResetSettingsBlocks();
    ResetWaits();
    SetWaitTimer(timer_);
    SetWaitTimeout(5000);
  }
  // Unhooks the timer and drops any wait still pending, so nothing registered here survives into
  // the next test.
  void TearDown() override {
    SetWaitTimer(nullptr);
    ResetWaits();
  }
  // A wait whose value lands in *out (INT32_MIN while pending).
  uint64_t Wait(std::initializer_list<uint8_t> types, int window, int *out) {
    *out = INT32_MIN;
    // The callback writes the wait's value through `out`; the returned id is what CancelWait
    // takes.
    return InternalSignalReceiver(types, window, [out](int v) { *out = v; });
  }
  // `fireAll()` returns how many scheduled timeouts it fired, whether or not their waits had
  // already ended: WaitsEndInOrderAndOnce gets 2 after both of its waits were answered.
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
};

// A camera whose port answer offers the mobile stream (a fast-connect function version).
peer::CameraKnobs MobileCamera() {
  peer::CameraKnobs k;
  k.function_version = 0x44;
  return k;
}

// One play reply for window 2 moves only channel 2 from connecting to playing and ends its wait
// with 1. The mobile flag lands in settings record 6, not in record 2.
TEST_F(LinkApply, PlayReplyForWindowTwo) {
  gConnectionStatus_ipad[2] = kStatusConnecting;
  int result;
  Wait({4}, 2, &result);
  ASSERT_TRUE(ApplyReply(replies::Play(2, MobileCamera(), 40001)));
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusPlaying);
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 1);
  EXPECT_EQ(result, 1);
  for (int ch : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(gConnectionStatus_ipad[ch].load(), 0) << "channel " << ch;
}

// A refused play leaves status 10 plus the reason (reason 8 gives 18) and ends the wait with -1.
TEST_F(LinkApply, PlayReplyWithReasonLeavesTenPlusReason) {
  int result;
  Wait({4}, 1, &result);
  // The camera refused the play (reason 8).
  ASSERT_TRUE(ApplyReply(replies::PlayFailed(1, {}, 8)));
  EXPECT_EQ(gConnectionStatus_ipad[1].load(), 18);
  EXPECT_EQ(result, -1);
}

// A play reply carrying no result TLV still ends the wait, with 0.
TEST_F(LinkApply, PlayReplyWithoutResultSignalsZeroAndFailedOneTakesNoMobileFlag) {
  int result;
  Wait({4}, 3, &result);
  // A form the engine never sends: a play reply without a result.
  ApplyReply(EngineReplyWriter(4).U8(1, 3).Finish());
  EXPECT_EQ(result, 0);
  // 255 is a sentinel: any write by the refused play would replace it.
  gIPCSettings_ipad[6].mobile_stream_supported = 255;
  // A refused play of a camera offering the mobile stream still names the flag.
  ApplyReply(replies::PlayFailed(3, MobileCamera(), 8));
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 255) << "only a successful play reports the flag";
}

// TLVs that come before the window TLV (type 1) are skipped. The status stays connecting, and the
// wait ends with 0, as it does for a reply without a result.
TEST_F(LinkApply, ValuesBeforeTheWindowAreNotApplied) {
  gConnectionStatus_ipad[2] = kStatusConnecting;
  int result;
  Wait({4}, 2, &result);
  // A form the engine never sends: the result and a reason ahead of the window.
  ApplyReply(EngineReplyWriter(4).U8(9, 0).U8(10, 7).U8(1, 2).Finish());
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusConnecting);
  EXPECT_EQ(result, 0) << "the result named before the window counts for nothing";
}

// One playback-start reply, with the status and wait value it must leave on channel 6.
struct PlaybackCase {
  const char *name;
  Bytes reply;
  int status;
  int result;
};

// Type 81 waits on window 6. The camera's result 3 becomes 21, so the status is 31; result 1
// becomes 19, so the status is 29.
TEST_F(LinkApply, PlaybackStartReplies) {
  const PlaybackCase cases[] = {
      {"ok", replies::PlaybackStart(6, 40001), kStatusPlaying, 1},
      // The camera's result 3 reaches the viewer as 21, as the result and as the reason.
      {"refused", replies::PlaybackStartFailed(6, 3), 10 + 21, -1},
      {"refused with result 1", replies::PlaybackStartFailed(6, 1), 10 + 19, -1},
  };
  // Each case registers a fresh wait, since the previous case's reply ended its own.
  for (const PlaybackCase &c : cases) {
    SCOPED_TRACE(c.name);
    int result;
    Wait({81}, 6, &result);
    ASSERT_TRUE(ApplyReply(c.reply));
    EXPECT_EQ(gConnectionStatus_ipad[6].load(), c.status);
    EXPECT_EQ(result, c.result);
  }
}

// A job failure's wait value is minus (10 plus the reason): reason 26 gives -36 and sets
// gFailedReason to 26; reason 11 gives -21. A success gives 1 and clears gFailedReason to 0.
TEST_F(LinkApply, SettingsWriteAndVideoReadFailuresCarryTheReason) {
  int result;
  Wait({14}, replies::kJobWindow, &result);
  ApplyReply(replies::JobFailed(14, 26));
  EXPECT_EQ(result, -36);
  EXPECT_EQ(gFailedReason, 26);
  Wait({12}, replies::kJobWindow, &result);
  ApplyReply(replies::JobFailed(12, 11));
  EXPECT_EQ(result, -21) << "the video read's refusal for an ID the engine cannot use";
  Wait({46}, replies::kJobWindow, &result);
  ApplyReply(replies::JobDone(46));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(gFailedReason, 0);
  // This wait is on window 0, because the hand-written reply names window 0 in its TLV 1.
  Wait({46}, 0, &result);
  ApplyReply(EngineReplyWriter(46).U8(1, 0).U8(9, 1).Finish());
  EXPECT_EQ(result, -1) << "a failure without a reason";
}

// One upgrade reply and the four status fields it must leave.
struct UpgradeCase {
  const char *name;
  Bytes reply;
  UPGRADE_STATUS_T want;
};

// The replies are applied one after another with no reset in between, so each case states all four
// fields it checks rather than relying on defaults.
TEST_F(LinkApply, UpgradeStatus) {
  // The engine's acceptance and progress, naming the upgrade window (the request's plus 9).
  const UpgradeCase cases[] = {
      {"accepted", replies::UpgradeAccepted(0, "123456789", 0), {0, 0, 1, 0}},
      {"refused", replies::UpgradeAccepted(0, "123456789", 5), {1, 0, 5, -1}},
      {"progress", replies::UpgradeProgress(0, "123456789", 3, 40), {0, 0, 3, 40}},
      {"already running elsewhere", replies::UpgradeProgress(0, "123456789", 1, 0xFF), {0, 0, 1, -1}},
  };
  for (const UpgradeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ApplyReply(c.reply));
    EXPECT_EQ(gUpgradeStatus.failed, c.want.failed);
    EXPECT_EQ(gUpgradeStatus.reason, c.want.reason);
    EXPECT_EQ(gUpgradeStatus.status, c.want.status);
    EXPECT_EQ(gUpgradeStatus.percentage, c.want.percentage);
  }
}

// The locate reply is type 224 (the hand-written form below uses that type). It only moves a
// connecting channel, here to located.
TEST_F(LinkApply, LocateMovesOnlyAConnectingChannel) {
  gConnectionStatus_ipad[0] = kStatusConnecting;
  // The model-ID form: window 0, failed, the model in the reason.
  const Bytes locate = replies::Locate(44);
  ASSERT_TRUE(ApplyReply(locate));
  EXPECT_EQ(gConnectionStatus_ipad[0].load(), kStatusLocated);
  gConnectionStatus_ipad[0] = kStatusPlaying;
  ApplyReply(locate);
  EXPECT_EQ(gConnectionStatus_ipad[0].load(), kStatusPlaying) << "a playing tile stays playing";
  // A form the engine never sends: a window after the model; nothing after TLV 10 is read.
  gConnectionStatus_ipad[3] = kStatusConnecting;
  // Window 3 is named only after TLV 10. The walk stops at TLV 10, so channel 3 keeps its
  // connecting status.
  ApplyReply(EngineReplyWriter(224).U8(1, 0).U8(9, 1).U8(10, 44).U8(1, 3).Finish());
  EXPECT_EQ(gConnectionStatus_ipad[3].load(), kStatusConnecting) << "the walk stops at TLV 10";
}

// A notice type, its frame, and the status it must leave on channel 4 alone.
struct NoticeCase {
  uint8_t type;
  Bytes notice;
  int status;
};

// A 32-byte record with only its first three bytes set feeds the status notice (228).
TEST_F(LinkApply, ConnectionNoticesSetTheirChannelOnly) {
  const std::array<uint8_t, 32> status_record{1, 2, 3};
  // 225 and 226 are the protocol's but this engine never sends them: they stay hand-written.
  const NoticeCase cases[] = {{225, EngineReplyWriter(225).U8(1, 4).Finish(), kStatusHandshakeFailed},
                              {226, EngineReplyWriter(226).U8(1, 4).Finish(), kStatusFailed},
                              {228, replies::ConnectionStatus(4, status_record), kStatusMessage},
                              {242, replies::WindowClosed(4), kStatusDisconnected}};
  for (const NoticeCase &c : cases) {
    SCOPED_TRACE(c.type);
    // The state is reset per case, so each check of all seven channels sees only this notice's
    // effect.
    ResetLinkState();
    ASSERT_TRUE(ApplyReply(c.notice));
    for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(gConnectionStatus_ipad[ch].load(), ch == 4 ? c.status : 0);
  }
}

// Window 9 lies outside the wall. No status, no motor flag in any of the eight records, and no
// wait is touched, so the play wait stays pending.
TEST_F(LinkApply, WindowOutsideTheWallIsNotApplied) {
  int result;
  Wait({4}, 9, &result);
  ApplyReply(EngineReplyWriter(225).U8(1, 9).Finish());
  ApplyReply(replies::Play(9, {}, 40001));
  ApplyReply(replies::MotorNotice(9, 1, 5, 3));
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(gConnectionStatus_ipad[ch].load(), 0);
    EXPECT_EQ(gIPCSettings_ipad[ch].remote_motor_control, 0);
  }
  EXPECT_EQ(result, INT32_MIN) << "nothing answers a window the wall does not have";
}

// A finished-file notice counts only while SD_playingFlag[6] is set. Even then it changes only the
// file status and leaves the tile playing.
TEST_F(LinkApply, FileFinishedOnlyInSdPlaybackAndOnlyForThePlayer) {
  gConnectionStatus_ipad[6] = kStatusPlaying;
  const Bytes finished = replies::FileFinished(6);
  ApplyReply(finished);
  EXPECT_EQ(SDFile_ReceiveStatus[6].load(), 0);
  SD_playingFlag[6] = true;
  ApplyReply(finished);
  EXPECT_EQ(SDFile_ReceiveStatus[6].load(), kStatusFileFinished);
  EXPECT_EQ(gConnectionStatus_ipad[6].load(), kStatusPlaying) << "the tile is not stopped before the rest is shown";
}

// A motor notice sets the control and seen flags of its own window only. Its speed is not stored,
// and record 6 stays untouched.
TEST_F(LinkApply, MotorNoticeSetsItsWindowOnly) {
  ApplyReply(replies::MotorNotice(2, 1, 7, 3));
  EXPECT_EQ(gIPCSettings_ipad[2].remote_motor_control, 1);
  EXPECT_EQ(gIPCSettings_ipad[2].motor_indication_seen, 1);
  EXPECT_EQ(gIPCSettings_ipad[2].moving_speed, 0) << "the speed of this notice is only logged";
  EXPECT_EQ(gIPCSettings_ipad[6].motor_indication_seen, 0);
}

// An RS-485 notice for window 2 fills both record 2 and settings record 6, while a third record
// (3) stays at zero.
TEST_F(LinkApply, Rs485NoticeFillsTheWindowAndTheSettingsRecord) {
  replies::Rs485Notice n;
  n.model = 7;
  n.enabled = 1;
  n.motor_controllable = 1;
  n.speed = 4;
  n.presets = {"door"};
  ApplyReply(replies::Rs485SettingsNotice(2, n));
  for (int r : {2, 6}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(gIPCSettings_ipad[r].remote_motor_control, 1);
    EXPECT_EQ(gIPCSettings_ipad[r].rs485_enable, 1);
    EXPECT_EQ(gIPCSettings_ipad[r].moving_speed, 4);
    EXPECT_EQ(gIPCSettings_ipad[r].motor_indication_seen, 1);
  }
  EXPECT_EQ(gIPCSettings_ipad[3].rs485_enable, 0);
}

// A video settings read answers the job-window wait with 1 and fills settings record 6. The width
// is kept big-endian.
TEST_F(LinkApply, VideoSettingsFillTheSettingsRecord) {
  int result;
  Wait({12}, replies::kJobWindow, &result);
  replies::VideoSettings v;
  v.width = 640;
  v.height = 480;
  v.bandwidth_index = 1;
  v.bandwidth_kbps = 1000;
  v.frame_rate = 15;
  v.microphone = 2;
  v.auto_mode = 1;
  v.place = 2;
  v.osd_enable = 1;
  v.code_38 = 9;
  v.model_id = 44;
  // Longer than the camera's own field holds, to show the record's cut.
  v.code_39 = "ABCDEFGHIJKLMNOPQRST";
  v.remote_motor_control = 1;
  v.preference_enable = 1;
  v.preference = 2;
  v.sharpness_enable = 1;
  v.sharpness = 5;
  v.code_97 = 1;
  v.code_98 = 4;
  v.code_100 = 6;
  const Bytes reply = replies::VideoSettingsRead(v);
  ASSERT_TRUE(ApplyReply(reply));
  const IPC_CHANNEL_SETTINGS_T &r = gIPCSettings_ipad[6];
  EXPECT_EQ(r.videoWidth(), 640);
  // 640 is 0x0280, so the first byte of the big-endian width is 0x02.
  EXPECT_EQ(r.width_be[0], 0x02) << "kept as it travels";
  EXPECT_EQ(r.videoHeight(), 480);
  EXPECT_EQ(r.bandwidth, 1) << "the index the engine names when no row matches";
  EXPECT_EQ(r.bandwidth_kbps, 1000) << "and the camera's own rate beside it";
  EXPECT_EQ(r.frame_rate, 15);
  EXPECT_EQ(r.microphone.load(), 2);
  EXPECT_EQ(r.auto_mode, 1);
  EXPECT_EQ(r.place, 2);
  EXPECT_EQ(r.osd, 1);
  EXPECT_EQ(r.var38, 9);
  EXPECT_EQ(r.model, 44);
  // The 20-letter value is cut to its first 15 letters, and byte 15 holds the terminating zero.
  EXPECT_EQ(std::string(r.var39), "ABCDEFGHIJKLMNO") << "cut to 15 characters";
  EXPECT_EQ(r.var39[15], 0);
  EXPECT_EQ(r.remote_motor_control, 1);
  EXPECT_EQ(r.motor_indication_seen, 1);
  EXPECT_EQ(r.preference_present, 1);
  EXPECT_EQ(r.preference, 2);
  EXPECT_EQ(r.sharpness_present, 1);
  EXPECT_EQ(r.sharpness, 5);
  EXPECT_EQ(r.var98, 4);
  EXPECT_EQ(r.var100, 6);
  EXPECT_EQ(result, 1);
}

// A mobile settings read fills record 6 the same way, with the bandwidth index 1 beside the
// camera's own 64 kbps.
TEST_F(LinkApply, MobileSettingsFillTheSettingsRecord) {
  int result;
  Wait({44}, replies::kJobWindow, &result);
  replies::MobileSettings m;
  m.width = 320;
  m.height = 240;
  m.bandwidth_kbps = 64;
  m.frame_rate = 5;
  m.code_66 = 2;
  m.play_mobile_supported = 1;
  m.code_194 = 1;
  m.code_107 = 0x33;
  ApplyReply(replies::MobileSettingsRead(m));
  const IPC_CHANNEL_SETTINGS_T &r = gIPCSettings_ipad[6];
  EXPECT_EQ(r.videoWidth(), 320);
  EXPECT_EQ(r.bandwidth, 1);
  EXPECT_EQ(r.bandwidth_kbps, 64) << "the camera's own rate beside the index";
  EXPECT_EQ(r.frame_rate, 5);
  EXPECT_EQ(r.var66, 2);
  EXPECT_EQ(r.mobile_stream_supported, 1);
  EXPECT_EQ(r.var194, 1);
  EXPECT_EQ(result, 1);
}

// Ignored types are refused by ApplyReply; some other types are routed onward unapplied, and 232
// goes to reconnecting.
TEST_F(LinkApply, UnusedTypesReachNothing) {
  for (uint8_t type : {145, 2, 22, 241, 252}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(RouteOf(type), ReplyRoute::kIgnore);
    EXPECT_FALSE(ApplyReply(peer::NormalReply(type, 0, 0)));
  }
  for (uint8_t type : {16, 20, 34, 79, 89, 95, 133, 143, 163}) EXPECT_EQ(RouteOf(type), ReplyRoute::kForward) << +type;
  EXPECT_EQ(RouteOf(232), ReplyRoute::kReconnect);
}

// Each damaged frame must change nothing and leave the wait pending. The intact reply applied
// afterwards proves the wait was not used up.
TEST_F(LinkApply, MalformedRepliesChangeNothing) {
  gConnectionStatus_ipad[2] = kStatusConnecting;
  int result;
  Wait({4}, 2, &result);
  Bytes good = replies::Play(2, {}, 40001);
  Bytes wrong_marker = good;
  wrong_marker[0] = 0xAC;
  Bytes long_length = good;
  // The length sits big-endian in bytes 2–3, so adding one to byte 3 announces a frame one byte
  // longer than it is.
  long_length[3] += 1;
  // A window TLV, then a TLV whose value runs past the end of the frame.
  Bytes crossing = EngineReplyWriter(4).U8(1, 2).U8(9, 0).Raw(Hex("0A 09 01")).Finish();
  // TLV 0x66 announces 5 more bytes that never arrive.
  Bytes bad_next_len = EngineReplyWriter(4).U8(1, 2).U8(9, 0).Raw(Hex("66 01 05")).Finish();
  // The last frame keeps only 5 bytes, less than the 6-byte header.
  for (const Bytes &b : {wrong_marker, long_length, crossing, bad_next_len, Bytes(good.begin(), good.begin() + 5)}) {
    EXPECT_FALSE(ApplyReply(b)) << ToHex(b);
  }
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusConnecting);
  EXPECT_EQ(result, INT32_MIN);
  EXPECT_TRUE(ApplyReply(good));
  EXPECT_EQ(result, 1);
}

// The 300-byte block announced by TLV 102 is stepped over whole, and the notice still sets channel
// 5 to message.
TEST_F(LinkApply, LongValueAnnouncedByNextLengthIsWalkedOver) {
  // Oversize, so hand-written: the engine's notice carries 32 bytes of records, this one 300
  // (TLV 102 first, then the block).
  std::vector<uint8_t> records(300, 0x01);
  ASSERT_TRUE(ApplyReply(EngineReplyWriter(228).U8(1, 5).U8(9, 0).Block(215, records).Finish()));
  EXPECT_EQ(gConnectionStatus_ipad[5].load(), kStatusMessage);
}

// A settings read waiting on any window ends from the job failure with -(10+5) = -15. A play wait
// on any window is not ended by a reply naming window 7.
TEST_F(LinkApply, SettingsWaitForAnyWindowEndsFromTheEnginesJobWindow) {
  int read, play;
  Wait({12}, kAnyWindow, &read);
  Wait({4}, kAnyWindow, &play);
  ApplyReply(replies::JobFailed(12, 5));
  EXPECT_EQ(read, -15);
  EXPECT_EQ(gIPCSettings_ipad[7].motor_indication_seen, 0);
  ApplyReply(peer::NormalReply(4, 7, 0));
  EXPECT_EQ(play, INT32_MIN) << "a play result names a channel; window 7 is none";
}

// A type-4 play reply does not end a type-12 wait on the same window, which stays the one pending
// wait.
TEST_F(LinkApply, PlayReplyNeverEndsASettingsWait) {
  int settings;
  Wait({12}, 6, &settings);
  ApplyReply(replies::Play(6, {}, 40001));
  EXPECT_EQ(settings, INT32_MIN);
  EXPECT_EQ(PendingWaits(), 1u);
}

// Two waits on the same type and window end first-in first-out, one per signal. The sender returns
// 0 when it delivered a value and -1 when nobody waits.
TEST_F(LinkApply, WaitsEndInOrderAndOnce) {
  int first, second;
  Wait({14}, 6, &first);
  Wait({14}, 6, &second);
  EXPECT_EQ(InternalSignalSender(14, 6, -36), 0);
  EXPECT_EQ(first, -36);
  EXPECT_EQ(second, INT32_MIN);
  EXPECT_EQ(InternalSignalSender(14, 6, 1), 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(InternalSignalSender(14, 6, 1), -1) << "nobody waits any more";
  EXPECT_EQ(timer_->fireAll(), 2u);
  EXPECT_EQ(first, -36) << "a finished wait does not time out later";
  EXPECT_EQ(second, 1);
}

// Firing the 5000 ms timeout ends the wait with -1 and removes it, so a late signal finds no wait.
TEST_F(LinkApply, TimeOutGivesMinusOne) {
  int result;
  Wait({12}, 6, &result);
  EXPECT_EQ(timer_->durations(), std::vector<uint32_t>{5000});
  EXPECT_EQ(timer_->fireAll(), 1u);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(PendingWaits(), 0u);
  EXPECT_EQ(InternalSignalSender(12, 6, 1), -1) << "a late reply finds no wait";
  EXPECT_EQ(result, -1);
}

// CancelWait succeeds once; after that, neither the timer nor a signal reaches the wait.
TEST_F(LinkApply, CancelledWaitNeverFinishes) {
  int result;
  uint64_t id = Wait({12}, 6, &result);
  EXPECT_TRUE(CancelWait(id));
  EXPECT_FALSE(CancelWait(id));
  timer_->fireAll();
  EXPECT_EQ(InternalSignalSender(12, 6, 1), -1);
  EXPECT_EQ(result, INT32_MIN);
}

}  // namespace

// No Dropbox download runs in a fresh process, nor after a reset: data arriving then is ignored.
TEST(LinkStateStart, NoDropboxDownloadRunsAtStartOrAfterAReset) {
  // Every channel's flag starts set. After channel 6 is cleared, ResetLinkState sets it again.
  for (int ch = 0; ch < kChannelSlots; ++ch) EXPECT_TRUE(dropbox_receiveDataFinishFlag[ch].load()) << ch;
  dropbox_receiveDataFinishFlag[6].store(false);
  ResetLinkState();
  for (int ch = 0; ch < kChannelSlots; ++ch) EXPECT_TRUE(dropbox_receiveDataFinishFlag[ch].load()) << ch;
}
