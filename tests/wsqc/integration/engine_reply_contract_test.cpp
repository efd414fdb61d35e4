// The fake engine replies the viewer's tests answer with (tests/peers/engine_replies.h), each held
// to the real engine. One row per form: the engine with its own threads plays the simulated camera
// (found by ID through three rendezvous servers) on window 0 for a local-protocol client, the
// client sends the viewer's request, and the reply the engine sends must be, byte for byte, what
// the fake builder writes for the same request and the same camera answer. A builder that drifts
// from the engine fails here with both replies read out TLV by TLV.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/config.h"
#include "loop/main_loop.h"
#include "core/p2pc_utility.h"
#include "loop/retransmit_scan.h"
#include "engine_replies.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "local_message.h"
#include "osr_client.h"

namespace {

using namespace std::chrono_literals;
namespace replies = peer::replies;

constexpr uint8_t kWindow = 0;
constexpr char kCamId[] = "123045256";
constexpr char kPassword[] = "1234";

// What the fake is built from: the camera's state after the reply and the window's media port.
struct Seen {
  const peer::CameraKnobs &camera;
  uint16_t media_port;
};

struct Contract {
  const char *name;
  // The camera's answers for this row.
  std::function<void(peer::CameraKnobs &)> camera;
  // The viewer's request once window 0 plays; empty: the reply is a notice the play itself brings.
  std::function<peer::Bytes()> request;
  uint8_t reply;
  // The fake's reply to that request and camera.
  std::function<peer::Bytes(const Seen &)> fake;
  // What the viewer waits for before it sends the request (empty: the play reply).
  std::function<bool(const peer::OsrClient &)> ready = {};
  // Which replies of that type are this row's (empty: all); the first of them after the request
  // is compared. Notices of two channels confirmed at once come in either order.
  std::function<bool(const peer::LocalMessage &)> pick = {};
};

// The viewer asks pan/tilt and patrol of a window only once the camera allowed its motor.
bool MotorAllowed(const peer::OsrClient &client) {
  for (const peer::LocalMessage &m : client.messages())
    if (m.type == 31 && m.U8(43) == 1) return true;
  return false;
}

void FastConnect(peer::CameraKnobs &k) { k.function_version = 0x44; }
// A fast-connect camera's media, robust as such cameras send it.
void FastConnectPlaying(peer::CameraKnobs &k) {
  k.function_version = 0x44;
  k.robust = true;
}

// A tile offers talk-back once its pictures run.
bool Playing(const peer::OsrClient &client) { return client.first_media_time(kWindow).has_value(); }

const Contract kContracts[] = {
    {"StopReply", {}, [] { return peer::StopRequest(kWindow, {}); }, 10,
     [](const Seen &) { return replies::Stop(kWindow); }},
    // The patrol window's read (35, command 162) and the camera's patrol as it holds it.
    {"PatrolRead",
     [](peer::CameraKnobs &k) {
       k.patrol.stay_time = 7;
       k.patrol.points = 0x15;
       k.patrol.speed = 2;
     },
     [] { return peer::LocalMessageWriter(35).Add(1, 1, kWindow).Add(50, 1, 162).Finish(); }, 36,
     [](const Seen &seen) {
       const peer::CameraKnobs &k = seen.camera;
       replies::PatrolSettings s;
       s.stay_time = k.patrol.stay_time;
       s.points = k.patrol.points;
       s.speed = k.patrol.speed;
       s.positions = k.patrol.presets;
       return replies::PatrolRead(kWindow, s);
     },
     MotorAllowed},
    // Setting point 3 (command 1) where the head points.
    {"PatrolSetPoint", {},
     [] { return peer::LocalMessageWriter(33).Add(1, 1, kWindow).Add(50, 1, 1).Add(51, 1, 2).Finish(); }, 34,
     [](const Seen &seen) { return replies::PatrolCommand(kWindow, 1, 2, {seen.camera.patrol.x, seen.camera.patrol.y}); },
     MotorAllowed},
    // Keeping the ticked points and the stay time (command 4).
    {"PatrolKeep", {},
     [] { return peer::LocalMessageWriter(33).Add(1, 1, kWindow).Add(50, 1, 4).Add(51, 1, 0x0B).Add(44, 1, 12).Finish(); },
     34, [](const Seen &) { return replies::PatrolCommand(kWindow, 4, 0x0B); }, MotorAllowed},
    // The play reply (4) itself.
    {"PlayReply", {}, {}, 4, [](const Seen &seen) { return replies::Play(kWindow, seen.camera, seen.media_port); }},
    // A camera without fast connect confirms the play (its clock where the permission would be) and
    // then the control channel with the motor's permission and speed: two notices.
    {"MotorNoticeOfThePlay", {}, {}, 31,
     [](const Seen &seen) { return replies::MotorNotice(kWindow, 0, 5, seen.camera.camera_time[1]); }, {},
     [](const peer::LocalMessage &m) { return m.U8(43) == 0; }},
    {"MotorNoticeOfTheControlChannel", {}, {}, 31,
     [](const Seen &seen) { return replies::MotorNotice(kWindow, 1, 5, seen.camera.moving_speed); }, {},
     [](const peer::LocalMessage &m) { return m.U8(43) == 1; }},
    // Fast connect: the permission and speed ride on the play confirmation, after the clock.
    {"MotorNoticeOfAFastConnectPlay", FastConnect, {}, 31,
     [](const Seen &seen) { return replies::MotorNotice(kWindow, 1, 5, seen.camera.moving_speed); }},
    {"MotorNoticeOfAFastConnectPlayRefused",
     [](peer::CameraKnobs &k) {
       k.function_version = 0x44;
       k.motor_permission = 0;
     },
     {}, 31, [](const Seen &seen) { return replies::MotorNotice(kWindow, 0, 5, seen.camera.moving_speed); }},
    // Talk-back switched on and off (142): the camera's indication on the media channel of a fast
    // connect, passed on as 143.
    {"MicrophoneOn", FastConnectPlaying, [] { return peer::LocalMessageWriter(142).Add(1, 1, kWindow).Add(177, 1, 1).Finish(); }, 143,
     [](const Seen &) { return replies::Microphone(kWindow, 1); }, Playing},
    {"MicrophoneOff", FastConnectPlaying, [] { return peer::LocalMessageWriter(142).Add(1, 1, kWindow).Add(177, 1, 0).Finish(); }, 143,
     [](const Seen &) { return replies::Microphone(kWindow, 0); }, Playing},
};

// A reply read out TLV by TLV, for the failure message.
std::string Readout(const peer::Bytes &bytes) {
  std::ostringstream out;
  auto m = peer::ParseLocalMessage(bytes);
  if (!m) return "unreadable (" + std::to_string(bytes.size()) + " bytes)";
  out << "type " << int(m->type) << ":";
  for (const peer::LocalTlv &t : m->tlvs) {
    out << " " << int(t.type) << "=[";
    for (size_t i = 0; i < t.value.size(); ++i) out << (i ? " " : "") << int(t.value[i]);
    out << "]";
  }
  return out.str();
}

class EngineReplyContract : public ::testing::TestWithParam<Contract> {
 protected:
  void TearDown() override {
    if (client_) client_->stop();
    ::Stop();
    ResetHandlers();
    for (auto &s : servers_)
      if (s) s->stop();
    if (camera_) camera_->stop();
    SetCurrentSettings(Settings());
  }

  void Start(const peer::CameraKnobs &knobs) {
    camera_ = std::make_unique<peer::FakeCamera>(knobs);
    ASSERT_TRUE(camera_->start());
    const auto servers = peer::ThreeServers(camera_->registration(), 1, 5);
    for (int i = 0; i < 3; ++i) {
      servers_[i] = std::make_unique<peer::FakeRendezvous>(servers[i]);
      ASSERT_TRUE(servers_[i]->start());
    }
    Settings s;
    s.set("rendezvous_1_ip", "127.0.0.11");
    s.set("rendezvous_2_ip", "127.0.0.12");
    s.set("rendezvous_3_ip", "127.0.0.13");
    SetCurrentSettings(s);
    SetClockSource(nullptr);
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

  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> servers_[3];
  std::unique_ptr<peer::OsrClient> client_;
};

TEST_P(EngineReplyContract, FakeReplyIsTheEnginesByteForByte) {
  const Contract &c = GetParam();
  peer::CameraKnobs knobs;
  knobs.camera_id = kCamId;
  knobs.password = kPassword;
  if (c.camera) c.camera(knobs);
  Start(knobs);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(client_->SendPlay(kWindow, kCamId, kPassword));
  const auto played = client_->WaitPlayReply(kWindow, 15s);
  ASSERT_TRUE(played.has_value()) << "no play reply";
  ASSERT_FALSE(played->failed()) << "the play failed: " << Readout(played->raw);
  if (c.ready) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    auto ready = [&] { return c.ready(*client_); };
    while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ready()) << "what the viewer waits for before its request never came";
  }
  // What came before the request does not answer it.
  auto mine = [&](const peer::LocalMessage &m) { return m.type == c.reply && (!c.pick || c.pick(m)); };
  size_t before = 0;
  if (c.request) {
    for (const peer::LocalMessage &m : client_->messages()) before += mine(m) ? 1 : 0;
    ASSERT_TRUE(client_->SendRaw(c.request()));
  }
  std::optional<peer::LocalMessage> real;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!real && std::chrono::steady_clock::now() < end) {
    size_t seen = 0;
    for (const peer::LocalMessage &m : client_->messages())
      if (mine(m) && seen++ == before) real = m;
    if (!real) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(real.has_value()) << "the engine sent no reply of type " << int(c.reply);
  const peer::Bytes fake = c.fake(Seen{camera_->knobs(), client_->requested_media_port(kWindow)});
  EXPECT_EQ(real->raw, fake) << "\n  engine: " << Readout(real->raw) << "\n  fake:   " << Readout(fake);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineReplyContract, ::testing::ValuesIn(kContracts),
                         [](const ::testing::TestParamInfo<Contract> &info) { return std::string(info.param.name); });

}  // namespace
