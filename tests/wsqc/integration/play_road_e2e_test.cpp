// The whole play road with the engine's own threads: a local-protocol client plays camera
// "123045256" by ID through three rendezvous servers and the fake camera, receives the camera's
// stream on the port the play reply names, then stops it. Everything lives on 127.0.0.x of the
// test's own namespace.
#include <gtest/gtest.h>

#include <chrono>

#include "loop/main_loop.h"
#include "base/config.h"
#include "engine_datagram_check.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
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

TEST_F(PlayRoadEndToEnd, WrongPasswordFailsThePlayWithReason1) {
  Start(peer::CameraKnobs{});
  ASSERT_TRUE(client_->SendPlay(0, "123045256", "not-the-password"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->failed());
  EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), 1);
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
