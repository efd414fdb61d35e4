// The whole play road with the engine's own threads: a local-protocol client plays camera
// "123045256" by ID through three rendezvous servers and the fake camera, receives the camera's
// stream on the port the play reply names, then stops it; a play, settings job or push
// registration of an ID the engine cannot use is answered failed and sends nothing. Everything
// lives on 127.0.0.x of the test's own namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loop/main_loop.h"
#include "base/config.h"
#include "base/wsq_codes.h"
#include "engine_datagram_check.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "local_message.h"
#include "core/frame_buffer.h"
#include "osr_client.h"
#include "core/p2pc_utility.h"
#include "loop/retransmit_scan.h"
#include "ts_fixture.h"
#include "wsqc/engine_state.h"
#include "wsqc/integration/camera_by_id.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kStopOp = 120;
constexpr uint8_t kCloseOp = 123;

class PlayRoadEndToEnd : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void Start(peer::CameraKnobs knobs) {
    ASSERT_NO_FATAL_FAILURE(camera_by_id::StartCameraAndServers(knobs, camera_, servers_));
    SetCurrentSettings(camera_by_id::RendezvousSettings());
    SetClockSource(nullptr);
    // The time-driven work the engine main loop runs on every pass.
    ResetHandlers();
    Handlers().RetransmitCheck = RetransmitCheck;
    Handlers().PlayOutGeneric = PlayOutGeneric;
    Handlers().RobustAskResendCheckGeneric = RobustAskResendCheckGeneric;
    EngineRunOptions opts;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
    client_ = std::make_unique<peer::OsrClient>();
    ASSERT_TRUE(client_->start());
  }
  void TearDown() override {
    if (client_) client_->stop();
    ::Stop();
    ResetHandlers();
    camera_by_id::StopCameraAndServers(camera_, servers_);
    SetCurrentSettings(Settings());
  }
  size_t CameraSaw(uint8_t op) const {
    auto log = camera_->log().Snapshot();
    return peer::CountOp(log, op);
  }

  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> servers_[3];
  std::unique_ptr<peer::OsrClient> client_;
};

TEST_F(PlayRoadEndToEnd, FullHandshakeWithPlainStreamArrivesByteForByteAndStops) {
  Start(peer::CameraKnobs{});
  const peer::Bytes fixture = peer::LoadFixture();
  ASSERT_FALSE(fixture.empty());
  ASSERT_TRUE(client_->SendPlay(0, "123045256", "1234"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value()) << "no play reply";
  ASSERT_FALSE(reply->failed()) << "reason " << int(reply->U8(peer::kVarFailedReason).value_or(0));
  const uint16_t port = client_->media_port(0);
  EXPECT_GE(port, 40000);
  EXPECT_LE(port, 59999);

  ASSERT_TRUE(client_->WaitMediaBytes(0, fixture.size(), 30s))
      << client_->media_bytes(0).size() << " of " << fixture.size() << " bytes";
  EXPECT_EQ(client_->media_bytes(0), fixture);
  for (size_t n : client_->media_datagram_sizes(0)) {
    EXPECT_LE(n, 1316u);
    EXPECT_EQ(n % 188, 0u);
  }

  ASSERT_TRUE(client_->SendStop(0));
  EXPECT_TRUE(camera_->log().WaitUntil(
      [](const std::vector<peer::Received> &log) {
        return peer::CountOp(log, kStopOp) >= 2 && peer::CountOp(log, kCloseOp) >= 2;
      },
      10s))
      << "STOP " << CameraSaw(kStopOp) << ", CLOSE " << CameraSaw(kCloseOp);
}

// A viewer's quit sends its stops and stops the engine at once: every stop already queued on the
// request listener is still carried out, the playing camera told to stop and close, and each stop
// answered, before the engine ends.
TEST_F(PlayRoadEndToEnd, StopsQueuedWhenTheEngineStopsAreCarriedOut) {
  Start(peer::CameraKnobs{});
  ASSERT_TRUE(client_->SendPlay(0, "123045256", "1234"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value() && !reply->failed()) << "no play";
  ASSERT_TRUE(client_->WaitMediaBytes(0, 1, 30s)) << "no stream";
  // The playing window's stop comes last, behind two of windows that play nothing.
  for (uint8_t window : {1, 2, 0}) ASSERT_TRUE(client_->SendStop(window));
  ::Stop();
  EXPECT_TRUE(camera_->log().WaitUntil(
      [](const std::vector<peer::Received> &log) {
        return peer::CountOp(log, kStopOp) >= 1 && peer::CountOp(log, kCloseOp) >= 1;
      },
      5s))
      << "STOP " << CameraSaw(kStopOp) << ", CLOSE " << CameraSaw(kCloseOp);
  for (uint8_t window : {1, 2, 0})
    EXPECT_TRUE(client_->WaitMessage(WSQ_MSG_STOP_REP, window, 2s).has_value()) << "no stop answer, window " << +window;
}

TEST_F(PlayRoadEndToEnd, WrongPasswordFailsThePlayWithReason1) {
  Start(peer::CameraKnobs{});
  ASSERT_TRUE(client_->SendPlay(0, "123045256", "not-the-password"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->failed());
  EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), 1);
}

// A request of `type` for `cam_id`, as the viewer writes it: a play (3 play, 227 mobile play, 230
// pre-setup play) with its password and media port, any other request with its window and ID.
peer::Bytes RequestOfType(uint8_t type, uint8_t window, std::string_view cam_id) {
  peer::LocalMessageWriter out(type);
  out.Add(peer::kVarWindow, 1, window).AddText(peer::kVarCamId, cam_id);
  if (type == 3 || type == 227 || type == 230)
    out.AddText(peer::kVarPassword, "1234")
        .Add(peer::kVarPlayMobile, 1, type == 227 ? 1 : 0)
        .Add(peer::kVarMediaPort, 2, 45000u + window);
  return out.Finish();
}

// The first reply of `type` for `window` among the client's messages from index `from` on, waited
// for (bounded).
std::optional<peer::LocalMessage> ReplyFrom(const peer::OsrClient &client, size_t from, uint8_t type, uint8_t window) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  do {
    const std::vector<peer::LocalMessage> got = client.messages();
    for (size_t i = from; i < got.size(); ++i)
      if (got[i].type == type && got[i].window() == window) return got[i];
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

size_t LookupsAt(const camera_by_id::Servers &servers) {
  size_t n = 0;
  for (const auto &server : servers) {
    const auto log = server->log().Snapshot();
    n += peer::CountOp(log, peer::kLocateReq) + peer::CountOp(log, peer::kPortInfoReq);
  }
  return n;
}

// IDs the engine cannot put on the wire: not nine digits, or a group outside 001-256 (000 would
// wrap onto group 256 of another camera, and 257 and above have no byte). Every kind of play,
// settings job and push registration of one is answered at once with the reply type that answers
// it, failed with ERR_CAMID_INVALID, on the window the job answers on (the play's own, the
// settings and push job window 7, the upgrade window + 9), and nothing reaches a rendezvous server
// or the camera for it.
TEST_F(PlayRoadEndToEnd, ARequestForAnIdTheEngineCannotUseIsAnsweredFailedAndSendsNothing) {
  Start(peer::CameraKnobs{});
  struct Case {
    uint8_t type, window;
    const char *id;
    uint8_t reply, reply_window;
  };
  const Case cases[] = {
      // Plays: answered on the window they name.
      {3, 0, "999888777", 4, 0}, {3, 1, "000045256", 4, 1}, {3, 2, "123045257", 4, 2}, {3, 3, "12304525", 4, 3},
      {3, 4, "1230452560", 4, 4}, {3, 5, "12a045256", 4, 5}, {3, 6, "", 4, 6}, {227, 0, "256256257", 4, 0},
      {230, 10, "123000256", 4, 10},
      // Settings jobs (video read, generic read, upgrade) and push registrations (136; 166, whose
      // reply is 164).
      {11, 6, "999888777", 12, 7}, {138, 6, "000045256", 139, 7}, {25, 2, "123045257", 26, 11},
      {136, 0, "12304525", 136, 7}, {166, 0, "123000256", 164, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + ", ID \"" + c.id + "\"");
    const size_t before = client_->messages().size();
    ASSERT_TRUE(client_->SendRaw(RequestOfType(c.type, c.window, c.id)));
    const std::optional<peer::LocalMessage> reply = ReplyFrom(*client_, before, c.reply, c.reply_window);
    ASSERT_TRUE(reply.has_value()) << "no reply " << int(c.reply) << " on window " << int(c.reply_window);
    EXPECT_TRUE(reply->failed());
    EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), ERR_CAMID_INVALID);
  }
  EXPECT_EQ(LookupsAt(servers_), 0u);
  EXPECT_TRUE(camera_->log().Snapshot().empty());

  // The same engine then plays a camera by its ID, and the servers' logs see that play's lookups.
  const size_t before = client_->messages().size();
  ASSERT_TRUE(client_->SendPlay(3, "123045256", "1234"));
  const std::optional<peer::LocalMessage> played = ReplyFrom(*client_, before, peer::kMsgPlayRep, 3);
  ASSERT_TRUE(played.has_value());
  EXPECT_FALSE(played->failed()) << "reason " << int(played->U8(peer::kVarFailedReason).value_or(0));
  EXPECT_GT(LookupsAt(servers_), 0u);
}

TEST_F(PlayRoadEndToEnd, FastConnectWithRobustMediaArrivesByteForByte) {
  peer::CameraKnobs knobs;
  knobs.function_version = 0x44;
  knobs.robust = true;
  Start(knobs);
  const peer::Bytes fixture = peer::LoadFixture();
  ASSERT_TRUE(client_->SendPlay(0, "123045256", "1234"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->failed()) << "reason " << int(reply->U8(peer::kVarFailedReason).value_or(0));
  ASSERT_TRUE(client_->WaitMediaBytes(0, fixture.size(), 30s))
      << client_->media_bytes(0).size() << " of " << fixture.size() << " bytes";
  EXPECT_EQ(client_->media_bytes(0), fixture);
}

}  // namespace
