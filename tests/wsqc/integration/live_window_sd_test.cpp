// SD-card requests that name a window playing live, against the engine as the viewer drives it:
// camera "123045256" played by ID through the three rendezvous servers and the fake camera, the
// engine's loop stepped by the test (so the window can be read between passes) on a clock the test
// moves. Every SD-card request type, in the form the viewer sends it and from the viewer's own
// socket (the engine takes no request from any other), is answered failed when it has a reply,
// and leaves the play as it was: the window's slots, their states, resend bookkeeping, deadlines
// and commands, the window's playback fields and media port. The camera hears no SD-card command,
// the viewer hears nothing but those refusals, and the stream goes on reaching the viewer's media
// port past the time the playback's resends would have run out. Then the same play against
// thousands of requests mutated from the viewer's own: the engine neither falls over nor lets go
// of the play.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/config.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "engine_datagram_check.h"
#include "forged_requests.h"
#include "local_message.h"
#include "loop/main_loop.h"
#include "osr_client.h"
#include "streams/remote_playback.h"
#include "ts_fixture.h"
#include "wsqc/engine_state.h"
#include "wsqc/integration/camera_by_id.h"

namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> g_live_sd_now{50'000'000};
uint64_t LiveSdClock() { return g_live_sd_now.load(); }

// One SD-card request type, its reply type (0: the protocol has none) and how the viewer fills it.
struct SdRequestCase {
  uint8_t type;
  uint8_t reply;
  const char *what;
};
constexpr SdRequestCase kSdRequestCases[] = {
    {53, 54, "play one recorded file"},
    {78, 79, "list the recorded files"},
    {80, 81, "start a playback on the open connection"},
    {82, 0, "stop a playback"},
    {85, 0, "keep the connection"},
    {135, 0, "keep the connection (second form)"},
    {156, 157, "delete a recording"},
};

// What SD-card work on a window could change of it, read between loop passes.
struct LiveSlotView {
  const SOCKFD_INFO_NAME *slot = nullptr;
  uint8_t state = 0, control_state = 0, seq_no = 0;
  int32_t reTx_cnt = 0, pb_retry_cnt = 0;
  uint64_t next_tx_ms = 0, idle_deadline_ms = 0, pb_deadline_ms = 0;
  std::vector<uint8_t> tx;
  bool operator==(const LiveSlotView &) const = default;
};
struct LiveWindowView {
  std::array<LiveSlotView, 6> slots;
  uint8_t win_mode = 0, win_flags = 0, job_flags = 0, pb_file_id = 0, pb_skip_file_id = 0;
  std::string pb_file_name;
  uint16_t media_port = 0, req_port = 0;
  bool operator==(const LiveWindowView &) const = default;
};

LiveWindowView ViewOf(int window) {
  const INTERNAL_SOCK_T &w = windowInfo[window];
  LiveWindowView v;
  for (size_t k = 0; k < v.slots.size(); ++k) {
    const SOCKFD_INFO_NAME *s = w.sock_info[k];
    if (s == nullptr) continue;
    v.slots[k] = {s,           s->state,          s->control_state,    s->seq_no,
                  s->reTx_cnt, s->pb_retry_cnt,   s->next_tx_ms,       s->idle_deadline_ms,
                  s->pb_deadline_ms, std::vector<uint8_t>(s->txMsg, s->txMsg + s->txMsg_len)};
  }
  v.win_mode = w.win_mode;
  v.win_flags = w.win_flags;
  v.job_flags = w.job_flags;
  v.pb_file_id = w.pb_file_id;
  v.pb_skip_file_id = w.pb_skip_file_id;
  v.pb_file_name.assign(w.pb_file_name, strnlen(w.pb_file_name, sizeof w.pb_file_name));
  v.media_port = w.media_port;
  v.req_port = ntohs(w.req_addr.sin_port);
  return v;
}

std::string Describe(const LiveWindowView &v) {
  std::ostringstream o;
  for (size_t k = 0; k < v.slots.size(); ++k) {
    const LiveSlotView &s = v.slots[k];
    if (s.slot == nullptr) continue;
    o << "[" << k << "] state " << int(s.state) << " control " << int(s.control_state) << " reTx " << s.reTx_cnt
      << " next_tx " << s.next_tx_ms << " idle " << s.idle_deadline_ms << " tx " << s.tx.size() << " bytes; ";
  }
  o << "win_mode " << int(v.win_mode) << " job_flags " << int(v.job_flags) << " media_port " << v.media_port
    << " file '" << v.pb_file_name << "'";
  return o.str();
}

// Replies and notices that would end the viewer's play or answer an SD-card exchange: the play
// reply, the window-closed notice and the file-finished notice, never; the SD-card replies only as
// refusals.
constexpr uint8_t kViewerMustNotHear[] = {peer::kMsgPlayRep, peer::kMsgWindowClosedInd, 84};
constexpr uint8_t kSdReplies[] = {54, 79, 81, 157};

// Camera operations of the SD-card exchange, and the play-storage request that opens one.
constexpr uint8_t kSdCameraOps[] = {160, 161, 164, 165, 172, 143, 115};

class LiveWindowSdRequests : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    peer::CameraKnobs k;
    k.function_version = 0x44;
    k.robust = true;
    // The stream lasts the whole test: about twenty seconds of the camera's clock.
    k.stream = peer::LoadFixture();
    ASSERT_FALSE(k.stream.empty());
    k.robust_knobs.send_gap = 20'000'000us / static_cast<int64_t>(k.stream.size() / 1024 + 1);
    ASSERT_NO_FATAL_FAILURE(camera_by_id::StartCameraAndServers(k, camera_, servers_));
    SetCurrentSettings(camera_by_id::RendezvousSettings());
    SetClockSource(LiveSdClock);
    ResetHandlers();
    InstallRemotePlaybackHooks();
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
    viewer_ = std::make_unique<peer::OsrClient>();
    ASSERT_TRUE(viewer_->start());
  }
  void TearDown() override {
    if (viewer_) viewer_->stop();
    ::Stop();
    ResetHandlers();
    SetClockSource(nullptr);
    camera_by_id::StopCameraAndServers(camera_, servers_);
    SetCurrentSettings(Settings());
  }

  // Loop passes, each moving the engine's clock on by `step_ms` (0: the clock stands).
  void Pump(int passes, uint64_t step_ms) {
    for (int i = 0; i < passes; ++i) {
      P2PcLoopPass(10);
      g_live_sd_now += step_ms;
    }
  }
  // Passes at about the pace of the real clock until `done` holds; false after `limit`.
  template <typename Pred>
  bool PumpUntil(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Pump(1, 10);
    }
    return true;
  }

  // The request as the viewer's link writes it (the window, the camera, its password), sent from
  // the viewer's socket.
  void Forge(const SdRequestCase &c, uint8_t window = 0, uint8_t playback_type = 1) {
    peer::LocalMessageWriter w(c.type);
    w.Add(1, 1, window).AddText(2, "123045256").AddText(3, "1234");
    if (c.type == 53 || c.type == 80 || c.type == 82) w.AddText(105, "20240101/120000.crf");
    if (c.type == 53 || c.type == 78) w.Add(106, 1, playback_type);
    if (c.type == 80) w.Add(8, 2, 47001);
    if (c.type == 156) {
      const uint8_t number[4] = {0, 0, 1, 5};
      w.AddBlock(227, number);
    }
    ASSERT_TRUE(viewer_->SendRaw(w.Finish()));
  }
  // What the viewer heard after its first `heard` messages.
  std::vector<peer::LocalMessage> HeardSince(size_t heard) const {
    std::vector<peer::LocalMessage> all = viewer_->messages();
    EXPECT_EQ(viewer_->unreadable(), 0u) << "answers that do not read";
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(heard, all.size())));
    return all;
  }
  // Window 0 plays the camera: its play reply succeeded and its stream arrives.
  void PlayWindow0() {
    ASSERT_TRUE(viewer_->SendPlay(0, "123045256", "1234"));
    ASSERT_TRUE(PumpUntil([&] { return viewer_->WaitMessage(peer::kMsgPlayRep, 0, 0ms).has_value(); }, 15s))
        << "no play reply";
    ASSERT_FALSE(viewer_->WaitMessage(peer::kMsgPlayRep, 0, 0ms)->failed());
    ASSERT_TRUE(PumpUntil([&] { return viewer_->media_bytes(0).size() >= 2048; }, 10s)) << "no stream";
    ASSERT_TRUE(HoldsLivePlay(0));
  }
  // Past the thirty one-second resends an SD-card command would have waited for, window 0 still
  // plays and its stream still arrives.
  void ExpectThePlayToGoOnPastTheResends() {
    const size_t bytes_then = viewer_->media_bytes(0).size();
    for (int second = 0; second < 32; ++second) Pump(10, 100);
    EXPECT_TRUE(HoldsLivePlay(0));
    ASSERT_NE(windowInfo[0].sock_info[1], nullptr);
    EXPECT_EQ(windowInfo[0].sock_info[1]->state, STATE_MEDIA);
    EXPECT_TRUE(PumpUntil([&] { return viewer_->media_bytes(0).size() > bytes_then + 4096; }, 5s))
        << viewer_->media_bytes(0).size() - bytes_then << " bytes since the requests";
  }
  // What the viewer heard after its first `heard` messages and before the answer to a ping sent
  // now: the engine answers in order from one socket to one, so all it sent before is in by then.
  // The loop runs on a standing clock meanwhile.
  std::vector<peer::LocalMessage> HeardBeforeAPing(size_t heard) {
    const peer::Bytes ping = {0xAB, 0xCD, 0x00, 0x05, 0x01, kPing, 0xFE, 0x01, 0x00};
    EXPECT_TRUE(viewer_->SendRaw(ping));
    const auto is_ping = [](const peer::LocalMessage &m) { return m.type == kPing; };
    std::vector<peer::LocalMessage> got;
    for (int pass = 0; pass < 500; ++pass) {
      got = HeardSince(heard);
      if (std::any_of(got.begin(), got.end(), is_ping)) break;
      Pump(1, 0);
    }
    const auto at = std::find_if(got.begin(), got.end(), is_ping);
    EXPECT_NE(at, got.end()) << "the engine never answered the ping";
    got.erase(at, got.end());
    return got;
  }
  static constexpr uint8_t kPing = 56;
  // Nothing that ends a play of window 0 or opens an SD-card exchange on it reached the viewer
  // after its first `heard` messages: an SD-card reply for it is a refusal.
  void ExpectTheViewerHeardNothingEndingThePlay(size_t heard) {
    for (const peer::LocalMessage &m : HeardSince(heard)) {
      if (m.window().value_or(0) != 0) continue;
      for (uint8_t t : kViewerMustNotHear) EXPECT_NE(m.type, t) << "the viewer heard type " << int(t);
      for (uint8_t t : kSdReplies) {
        if (m.type != t) continue;
        EXPECT_EQ(m.U8(peer::kVarResponseCode), 1) << "type " << int(t) << " answered as done";
      }
    }
  }
  size_t SdCommandsAtTheCamera() const {
    const auto log = camera_->log().Snapshot();
    size_t n = 0;
    for (uint8_t op : kSdCameraOps) n += peer::CountOp(log, op);
    return n;
  }

  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> servers_[3];
  std::unique_ptr<peer::OsrClient> viewer_;
};

TEST_F(LiveWindowSdRequests, EachTypeIsRefusedAndThePlayGoesOn) {
  ASSERT_NO_FATAL_FAILURE(PlayWindow0());
  const size_t viewer_heard = viewer_->messages().size();
  const size_t sd_before = SdCommandsAtTheCamera();

  for (const SdRequestCase &c : kSdRequestCases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + ", " + c.what);
    const LiveWindowView before = ViewOf(0);
    const size_t heard = viewer_->messages().size();
    Forge(c);
    Pump(8, 0);
    const LiveWindowView after = ViewOf(0);
    EXPECT_TRUE(after == before) << "before: " << Describe(before) << "\nafter:  " << Describe(after);

    const std::vector<peer::LocalMessage> got = HeardBeforeAPing(heard);
    if (c.reply == 0) {
      EXPECT_TRUE(got.empty()) << "a reply of type " << int(got.front().type);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, c.reply);
    EXPECT_EQ(got[0].window(), 0);
    EXPECT_EQ(got[0].U8(peer::kVarResponseCode), 1);
    EXPECT_EQ(got[0].U8(peer::kVarFailedReason), 3);  // ERR_CONNECT_FAILED: no job could start
  }

  ExpectThePlayToGoOnPastTheResends();
  EXPECT_EQ(SdCommandsAtTheCamera(), sd_before);
  ExpectTheViewerHeardNothingEndingThePlay(viewer_heard);
}

// A play still finding its camera is a live play too: a list request then would have torn the
// window down and started an SD-card connection in its place.
TEST_F(LiveWindowSdRequests, AListRequestWhileThePlayFindsItsCameraLeavesThePlayToFinish) {
  ASSERT_TRUE(viewer_->SendPlay(0, "123045256", "1234"));
  ASSERT_TRUE(PumpUntil([&] { return HoldsLivePlay(0); }, 5s)) << "the engine never took the play";
  ASSERT_TRUE(viewer_->WaitMessage(peer::kMsgPlayRep, 0, 0ms) == std::nullopt) << "the play finished already";
  Forge(kSdRequestCases[1]);
  ASSERT_TRUE(PumpUntil([&] { return viewer_->WaitMessage(peer::kMsgPlayRep, 0, 0ms).has_value(); }, 15s))
      << "no play reply";
  EXPECT_FALSE(viewer_->WaitMessage(peer::kMsgPlayRep, 0, 0ms)->failed());
  std::vector<peer::LocalMessage> got = HeardSince(0);
  std::erase_if(got, [](const peer::LocalMessage &m) { return m.type != 79; });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 79);
  EXPECT_EQ(got[0].U8(peer::kVarFailedReason), 3);
  EXPECT_TRUE(PumpUntil([&] { return viewer_->media_bytes(0).size() >= 2048; }, 10s)) << "no stream";
  EXPECT_EQ(SdCommandsAtTheCamera(), 0u);
}

// The cards know playback types 0 and 1. A list or file request of another type would prepare a
// window with no playback type, whose camera would then be asked for a live play.
TEST_F(LiveWindowSdRequests, AnUnknownPlaybackTypeIsRefusedAndTheCameraIsAskedNothing) {
  for (const SdRequestCase &c : {kSdRequestCases[0], kSdRequestCases[1]}) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type));
    const size_t heard = viewer_->messages().size();
    Forge(c, 2, 7);
    Pump(20, 50);
    const std::vector<peer::LocalMessage> got = HeardBeforeAPing(heard);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, c.reply);
    EXPECT_EQ(got[0].window(), 2);
    EXPECT_EQ(got[0].U8(peer::kVarFailedReason), 3);
    for (const SOCKFD_INFO_NAME *slot : windowInfo[2].sock_info) EXPECT_EQ(slot, nullptr);
  }
  const auto log = camera_->log().Snapshot();
  EXPECT_EQ(log.size(), 0u) << "the camera was asked for something, operation " << int(log.front().plain.size() > 3 ? log.front().plain[3] : -1);
}

TEST_F(LiveWindowSdRequests, MutatedRequestsNeitherEndThePlayNorTheEngine) {
  ASSERT_NO_FATAL_FAILURE(PlayWindow0());
  const size_t viewer_heard = viewer_->messages().size();
  peer::ForgeryKnobs knobs;
  knobs.seed = 2207;
  // A play replaces the window's, a pause holds it, a stop and the engine's close end it.
  knobs.never = {3, 5, 9, 227, 230, 240};
  peer::RequestForger forger(knobs);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(viewer_->SendRaw(forger.Next()));
    if (i % 3 == 2) Pump(1, 10);
  }
  ExpectThePlayToGoOnPastTheResends();
  ExpectTheViewerHeardNothingEndingThePlay(viewer_heard);
}

}  // namespace
