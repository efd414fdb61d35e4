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
#include "lookup/pns.h"
#include "streams/remote_playback.h"
#include "streams/rs485_ctrl.h"
#include "engine_replies.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "fake_sd_card.h"
#include "jobs_fixture.h"
#include "lan_camera.h"
#include "local_message.h"
#include "osr_client.h"
#include "settings_camera.h"
#include "wsqc/engine_state.h"
#include "wsqc/integration/camera_by_id.h"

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
  // The camera refuses the play: the reply compared is the failed play reply.
  bool play_refused = false;
  // What the camera does once the viewer is ready, in place of a request (false: it could not).
  std::function<bool(peer::FakeCamera &)> act = {};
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

// A camera's connection status record, 32 bytes.
std::array<uint8_t, 32> StatusRecord() {
  std::array<uint8_t, 32> r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x30 + i);
  return r;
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
    // A fast-connect camera's port answer offers the mobile stream: the play reply says so.
    {"PlayReplyOfAFastConnectCamera", FastConnect, {}, 4,
     [](const Seen &seen) { return replies::Play(kWindow, seen.camera, seen.media_port); }},
    // The model lookup of every play, reported on window 0 with the model where a reason would be.
    {"LocateOfThePlay", {}, {}, 224, [](const Seen &seen) { return replies::Locate(seen.camera.model_id); }},
    // A play the camera refused: at the channel's use, and at the play itself.
    {"PlayRefusedAtTheUse", [](peer::CameraKnobs &k) { k.use = peer::Answer::kRefuse; }, {}, 4,
     [](const Seen &seen) { return replies::PlayFailed(kWindow, seen.camera, 2); }, {}, {}, true},
    {"PlayRefusedByTheCamera", [](peer::CameraKnobs &k) { k.play = peer::Answer::kRefuse; }, {}, 4,
     [](const Seen &seen) { return replies::PlayFailed(kWindow, seen.camera, 8); }, {}, {}, true},
    // The camera reports its connection status over the media channel of a fast connect, and
    // sends the report again until it is acknowledged: beside the stream on a busy machine the
    // first may be dropped.
    {"ConnectionStatusReport",
     [](peer::CameraKnobs &k) {
       FastConnectPlaying(k);
       k.status_resend = std::chrono::milliseconds(1000);
     },
     {}, 228,
     [](const Seen &) { return replies::ConnectionStatus(kWindow, StatusRecord()); }, Playing, {}, false,
     [](peer::FakeCamera &camera) { return camera.SendStatusReport(StatusRecord()); }},
    // The camera closes the window.
    {"WindowClosedByTheCamera", {}, {}, 242, [](const Seen &) { return replies::WindowClosed(kWindow); }, Playing, {},
     false, [](peer::FakeCamera &camera) { return camera.SendCloseOp(2); }},
    // A camera with an RS-485 head asks the engine to read its settings on its own: the engine
    // passes the report on as a notice.
    {"Rs485SettingsNotice",
     [](peer::CameraKnobs &k) {
       FastConnectPlaying(k);
       k.extension = std::make_shared<peer::FakeSdCard>();
     },
     {}, 62,
     [](const Seen &seen) {
       const peer::SdCardKnobs card;
       replies::Rs485Notice n;
       n.model = seen.camera.model_id;
       n.enabled = card.rs485_enabled;
       n.motor_controllable = card.motor_controllable;
       n.speed = 3;
       n.presets = card.presets;
       n.stay_time = 10;
       n.code_78 = 1;
       n.code_79 = 2;
       return replies::Rs485SettingsNotice(kWindow, n);
     },
     Playing, {}, false,
     [](peer::FakeCamera &camera) {
       auto card = std::dynamic_pointer_cast<peer::FakeSdCard>(camera.knobs().extension);
       if (!card) return false;
       card->AskForSettings();
       return true;
     }},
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

// The reply the engine sent against the fake's bytes, each read out when they differ.
::testing::AssertionResult SameBytes(const peer::Bytes &real, const peer::Bytes &fake) {
  if (real == fake) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  engine: " << Readout(real) << "\n  fake:   " << Readout(fake);
}

// The engine as the viewer's process runs it, its service threads left out, with `settings` and the
// handler table reset and then completed by `handlers`; then the viewer's end of the local link.
void StartEngineAndViewer(const Settings &settings, const std::function<void()> &handlers,
                          std::unique_ptr<peer::OsrClient> &viewer) {
  SetCurrentSettings(settings);
  SetClockSource(nullptr);
  ResetHandlers();
  if (handlers) handlers();
  EngineRunOptions opts;
  opts.start_service_threads = false;
  ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
  viewer = std::make_unique<peer::OsrClient>();
  ASSERT_TRUE(viewer->start());
}

// Both stopped; the handler table and the settings left as the next start expects them. Every
// reply and notice the viewer had came from the engine's request port, the only one it takes them
// from.
void StopEngineAndViewer(std::unique_ptr<peer::OsrClient> &viewer) {
  if (viewer) {
    const peer::Endpoint engine = peer::Endpoint::Of("127.0.0.1", 6037);
    for (const peer::Endpoint &from : viewer->viewer_sources()) {
      if (from == engine) continue;
      ADD_FAILURE() << "the viewer had a datagram from " << from.Text();
      break;
    }
    viewer->stop();
  }
  ::Stop();
  ResetHandlers();
  SetCurrentSettings(Settings());
}

class EngineReplyContract : public ::testing::TestWithParam<Contract> {
 protected:
  engine_state::Kept kept_;
  void TearDown() override {
    StopEngineAndViewer(client_);
    camera_by_id::StopCameraAndServers(camera_, servers_);
  }

  void Start(const peer::CameraKnobs &knobs) {
    ASSERT_NO_FATAL_FAILURE(camera_by_id::StartCameraAndServers(knobs, camera_, servers_));
    StartEngineAndViewer(
        camera_by_id::RendezvousSettings(),
        [] {
          Handlers().RetransmitCheck = RetransmitCheck;
          Handlers().PlayOutGeneric = PlayOutGeneric;
          Handlers().RobustAskResendCheckGeneric = RobustAskResendCheckGeneric;
        },
        client_);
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
  if (c.play_refused) {
    ASSERT_TRUE(played->failed()) << "the play went through: " << Readout(played->raw);
  } else {
    ASSERT_FALSE(played->failed()) << "the play failed: " << Readout(played->raw);
  }
  if (c.ready) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    auto ready = [&] { return c.ready(*client_); };
    while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ready()) << "what the viewer waits for before its request never came";
  }
  // What came before the request does not answer it.
  auto mine = [&](const peer::LocalMessage &m) { return m.type == c.reply && (!c.pick || c.pick(m)); };
  size_t before = 0;
  if (c.request || c.act) {
    for (const peer::LocalMessage &m : client_->messages()) before += mine(m) ? 1 : 0;
    if (c.request) {
      ASSERT_TRUE(client_->SendRaw(c.request()));
    }
    if (c.act) {
      ASSERT_TRUE(c.act(*camera_)) << "the camera could not act";
    }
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
  EXPECT_TRUE(SameBytes(real->raw, fake));
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineReplyContract, ::testing::ValuesIn(kContracts),
                         [](const ::testing::TestParamInfo<Contract> &info) { return std::string(info.param.name); });

// ---- Settings jobs ----------------------------------------------------------------------------
// The viewer's settings reads and writes name the camera's LAN address, so the engine's job goes
// straight to the simulated settings camera (127.0.0.2:11110) and no server is asked. The viewer
// sends them from window 6; the engine answers from its job window.

constexpr char kJobCamId[] = "123045256";
constexpr uint8_t kViewerSettingsWindow = 6;

// A settings request as the viewer sends it: window, camera, the camera's LAN address and the
// admin account.
peer::LocalMessageWriter JobRequest(uint8_t type, const char *admin_password = "adminpw",
                                   uint8_t window = kViewerSettingsWindow) {
  peer::LocalMessageWriter w(type);
  w.Add(1, 1, window);
  w.AddText(2, kJobCamId);
  w.Add(11, 4, htonl(0x7F000002));
  w.AddText(14, "admin");
  w.AddText(15, admin_password);
  return w;
}

// The camera's video record (bytes 63 on of its answer) with the fields the rows read.
peer::Bytes VideoRecord() {
  peer::Bytes r(46, 0);
  r[0] = 15;                   // frame rate
  r[1] = 0x00, r[2] = 0x02;    // 512 kbit/s, little-endian
  r[3] = 0x80, r[4] = 0x02;    // 640
  r[5] = 0xE0, r[6] = 0x01;    // 480
  r[7] = 2;                    // microphone
  r[9] = 0x01 | (7 << 4);      // place 1, brightness 7
  r[10] = 0x0C;                // OSD on, motor allowed
  const char name[] = "IPCAM";
  std::copy(name, name + 5, r.begin() + 23);
  r[36] = 13;                  // model
  r[37] = 0x04 | 0x01;         // flip present, flipped
  r[39] = 0x80 | 0x06;         // sharpness present, 6
  return r;
}

replies::VideoSettings VideoRecordRead() {
  replies::VideoSettings s;
  s.frame_rate = 15;
  s.bandwidth_kbps = 512;
  s.bandwidth_index = 3;
  s.width = 640;
  s.height = 480;
  s.microphone = 2;
  s.place = 1;
  s.brightness = 7;
  s.osd_enable = 1;
  s.remote_motor_control = 1;
  s.code_39 = "IPCAM";
  s.model_id = 13;
  s.flip_enable = 1;
  s.flip = 1;
  s.sharpness_enable = 1;
  s.sharpness = 6;
  return s;
}

// A camera list entry: code (2 bytes), length (2 bytes), value.
void CameraTlv(peer::Bytes &list, uint16_t code, std::initializer_list<uint8_t> value) {
  list.insert(list.end(), {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0,
                           static_cast<uint8_t>(value.size())});
  list.insert(list.end(), value);
}
void CameraText(peer::Bytes &list, uint16_t code, std::string_view text) {
  list.insert(list.end(), {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0,
                           static_cast<uint8_t>(text.size() + 1)});
  list.insert(list.end(), text.begin(), text.end());
  list.push_back(0);
}

// The network read's answer: DHCP on (code 12), the type text (59), the MAC address (60), the
// clock (11).
peer::Bytes NetworkList() {
  peer::Bytes l;
  CameraTlv(l, 12, {0, 0, 0, 1});
  CameraText(l, 59, "Wired-dhcp");
  CameraTlv(l, 60, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  CameraTlv(l, 11, {24, 3, 9, 14, 5, 30});
  return l;
}

struct JobContract {
  const char *name;
  std::function<void(peer::SettingsCameraKnobs &)> camera;
  std::function<peer::Bytes()> request;
  uint8_t reply;
  std::function<peer::Bytes()> fake;
};

const JobContract kJobContracts[] = {
    {"VideoRead", [](peer::SettingsCameraKnobs &k) { k.video_record = VideoRecord(); },
     [] { return JobRequest(11).Finish(); }, 12, [] { return replies::VideoSettingsRead(VideoRecordRead()); }},
    // A camera that answers nothing but zeros: the brightness reads 5, the rate the table's row 1.
    {"VideoReadOfAnEmptyRecord", {}, [] { return JobRequest(11).Finish(); }, 12,
     [] { return replies::VideoSettingsRead({}); }},
    // The camera that answered a read is online: its status follows the reply.
    {"StatusOfACameraThatAnsweredARead", [](peer::SettingsCameraKnobs &k) { k.video_record = VideoRecord(); },
     [] { return JobRequest(11).Finish(); }, 20,
     [] {
       replies::CameraStatus s;
       s.cam_id = kJobCamId;
       s.model_id = 13;
       return replies::Status(s);
     }},
    // A refused read is reported as a read that did not get through.
    {"VideoReadRefused", {}, [] { return JobRequest(11, "wrong").Finish(); }, 12,
     [] { return replies::JobFailed(12, 5); }},
    {"VideoWriteDone", {}, [] { return JobRequest(13).Add(6, 1, 3).Finish(); }, 14,
     [] { return replies::JobDone(14); }},
    {"VideoWriteRefused", {}, [] { return JobRequest(13, "wrong").Add(6, 1, 3).Finish(); }, 14,
     [] { return replies::JobFailed(14, 26); }},
    {"NightModeRead",
     [](peer::SettingsCameraKnobs &k) { k.ir_record = {2, 20, 30, 6, 15, 1, 1, 0x80 | 3}; },
     [] { return JobRequest(39).Finish(); }, 40,
     [] {
       replies::NightMode n;
       n.mode = 2;
       n.start_hour = 20;
       n.start_min = 30;
       n.stop_hour = 6;
       n.stop_min = 15;
       n.manual_on = 1;
       n.current_state = 1;
       n.numbers_supported = 1;
       n.numbers = 3;
       return replies::NightModeRead(n);
     }},
    {"NightModeReadWithoutALampCount", [](peer::SettingsCameraKnobs &k) { k.ir_record = {0, 18, 0, 6, 30, 0, 0, 5}; },
     [] { return JobRequest(39).Finish(); }, 40,
     [] {
       replies::NightMode n;
       n.start_hour = 18;
       n.stop_hour = 6;
       n.stop_min = 30;
       return replies::NightModeRead(n);
     }},
    // The mobile stream: 128 kbit/s, 320x240, code 66 = 2 and a special byte announcing the
    // mobile play stream.
    {"MobileRead",
     [](peer::SettingsCameraKnobs &k) { k.mobile_record = {5, 128, 0, 0x40, 0x01, 0xF0, 0x00, 1, 0, 2, 0x33}; },
     [] { return JobRequest(43).Finish(); }, 44,
     [] {
       replies::MobileSettings m;
       m.frame_rate = 5;
       m.bandwidth_kbps = 128;
       m.bandwidth_index = 2;
       m.width = 320;
       m.height = 240;
       m.microphone = 1;
       m.code_66 = 2;
       m.play_mobile_supported = 1;
       m.code_194 = 1;
       m.code_107 = 0x33;
       return replies::MobileSettingsRead(m);
     }},
    {"MobileWriteDone", {}, [] { return JobRequest(45).Add(6, 1, 3).Finish(); }, 46,
     [] { return replies::JobDone(46); }},
    {"NightModeWriteDone", {}, [] { return JobRequest(41).Add(54, 1, 1).Finish(); }, 42,
     [] { return replies::JobDone(42); }},
    // The generic settings family: numbers, texts and special values translated alike for every
    // reply type of the family (the table of types is in engine_replies.h).
    {"NetworkRead", [](peer::SettingsCameraKnobs &k) { k.any_list = NetworkList(); },
     [] { return JobRequest(94).Add(117, 4, 0).AddText(157, "").Finish(); }, 95,
     [] {
       return replies::SettingsReply(95, kJobCamId,
                                     replies::SettingsValues()
                                         .U32(117, 1)
                                         .Text(157, "Wired-dhcp")
                                         .Text(158, "00:1A:2B:3C:4D:5E")
                                         .Text(116, "24-3-9-14-5-30"));
     }},
    {"ReadRefused", {}, [] { return JobRequest(94, "wrong").Add(117, 4, 0).Finish(); }, 95,
     [] { return replies::JobFailed(95, 26); }},
    // A write the camera took names back what it kept.
    {"PasswordWriteDone", [](peer::SettingsCameraKnobs &k) { k.keep_writes = true; },
     [] { return JobRequest(126).AddText(3, "newpw").Finish(); }, 127,
     [] { return replies::SettingsReply(127, kJobCamId, replies::SettingsValues().Text(3, "newpw")); }},
    // A camera that answers a write with an empty list: the reply carries no values.
    {"WriteDoneWithAnEmptyAnswer", [](peer::SettingsCameraKnobs &k) { k.any_list.clear(); },
     [] { return JobRequest(98).Add(117, 4, 0).Finish(); }, 99, [] { return replies::SettingsReply(99, kJobCamId); }},
    {"WriteRefused", {}, [] { return JobRequest(126, "wrong").AddText(3, "newpw").Finish(); }, 127,
     [] { return replies::JobFailed(127, 26); }},
    {"WriteTheCameraCouldNotCarryOut",
     [](peer::SettingsCameraKnobs &k) {
       k.keep_writes = true;
       k.answers[60] = peer::JobAnswer::kOperationFail;
     },
     [] { return JobRequest(118).Add(117, 4, 0).Finish(); }, 119,
     [] { return replies::SettingsReply(119, kJobCamId, replies::SettingsValues().U32(117, 0), 4); }},
    // The supported-types query (88) answers its codes' low bytes.
    {"SupportedTypes", [](peer::SettingsCameraKnobs &k) { k.any_list = {0, 51, 0, 75, 0, 74}; },
     [] { return JobRequest(88).Finish(); }, 89,
     [] {
       return replies::SettingsReply(
           89, kJobCamId, replies::SettingsValues().SupportedType(51).SupportedType(75).SupportedType(74));
     }},
    // The temperature history of a camera that has none yet.
    {"TemperatureHistoryEmpty",
     [](peer::SettingsCameraKnobs &k) {
       k.any_list.clear();
       CameraTlv(k.any_list, 88, {0});
     },
     [] { return JobRequest(158).AddText(228, "").Finish(); }, 159,
     [] { return replies::SettingsReply(159, kJobCamId, replies::SettingsValues().TemperatureHistory()); }},
};

// An FTP upgrade as the viewer asks for it, from window 0.
peer::Bytes UpgradeRequest() {
  return JobRequest(25, "adminpw", 0)
      .AddText(26, "10.0.0.8")
      .AddText(27, "fu")
      .AddText(28, "fp")
      .AddText(29, "fw.bin")
      .Finish();
}

const JobContract kUpgradeContracts[] = {
    {"UpgradeAccepted", {}, UpgradeRequest, 26, [] { return replies::UpgradeAccepted(0, kJobCamId, 0); }},
    {"UpgradeRefused", [](peer::SettingsCameraKnobs &k) { k.upgrade_accept = 3; }, UpgradeRequest, 26,
     [] { return replies::UpgradeAccepted(0, kJobCamId, 3); }},
    // The progress the engine asks for 3 s after the acceptance.
    {"UpgradeProgress", [](peer::SettingsCameraKnobs &k) { k.progress = {{1, 35}, {4, 100}}; }, UpgradeRequest, 27,
     [] { return replies::UpgradeProgress(0, kJobCamId, 1, 35); }},
};

class JobReplyContract : public ::testing::TestWithParam<JobContract> {
 protected:
  engine_state::Kept kept_;
  void TearDown() override {
    StopEngineAndViewer(client_);
    if (camera_) camera_->stop();
  }

  std::unique_ptr<peer::SettingsCamera> camera_;
  std::unique_ptr<peer::OsrClient> client_;
};

TEST_P(JobReplyContract, FakeReplyIsTheEnginesByteForByte) {
  const JobContract &c = GetParam();
  peer::SettingsCameraKnobs knobs;
  if (c.camera) c.camera(knobs);
  camera_ = std::make_unique<peer::SettingsCamera>(knobs);
  ASSERT_TRUE(camera_->start());
  ASSERT_NO_FATAL_FAILURE(
      StartEngineAndViewer(Settings(), [] { Handlers().RetransmitCheck = RetransmitCheck; }, client_));
  ASSERT_TRUE(client_->SendRaw(c.request()));
  const auto real = client_->WaitMessage(c.reply, std::nullopt, 10s);
  ASSERT_TRUE(real.has_value()) << "the engine sent no reply of type " << int(c.reply) << " (the camera got "
                                << camera_->log().Snapshot().size() << " datagrams, the viewer "
                                << client_->messages().size() << " messages)";
  const peer::Bytes fake = c.fake();
  EXPECT_TRUE(SameBytes(real->raw, fake));
}

INSTANTIATE_TEST_SUITE_P(Rows, JobReplyContract, ::testing::ValuesIn(kJobContracts),
                         [](const ::testing::TestParamInfo<JobContract> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Upgrade, JobReplyContract, ::testing::ValuesIn(kUpgradeContracts),
                         [](const ::testing::TestParamInfo<JobContract> &info) { return std::string(info.param.name); });

// ---- SD-card playback ---------------------------------------------------------------------------
// The viewer plays a recording of the camera's card straight on the camera's LAN address from
// window 0, naming its media port; the card streams the file as robust media.

constexpr char kRecording[] = "20240101/120000.crf";
constexpr uint16_t kPlaybackPort = 47011;

struct SdContract {
  const char *name;
  std::function<void(peer::SdCardKnobs &)> card;
  uint8_t reply;
  std::function<peer::Bytes()> fake;
};

const SdContract kSdContracts[] = {
    {"PlaybackStarted", {}, 81, [] { return replies::PlaybackStart(0, kPlaybackPort); }},
    {"PlaybackRefused", [](peer::SdCardKnobs &k) { k.play_result = 3; }, 81,
     [] { return replies::PlaybackStartFailed(0, 3); }},
    // The whole file sent: its end.
    {"RecordingFinished", {}, 84, [] { return replies::FileFinished(0); }},
};

class SdReplyContract : public ::testing::TestWithParam<SdContract> {
 protected:
  engine_state::Kept kept_;
  void TearDown() override {
    StopEngineAndViewer(client_);
    if (camera_) camera_->stop();
  }

  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::OsrClient> client_;
};

TEST_P(SdReplyContract, FakeReplyIsTheEnginesByteForByte) {
  const SdContract &c = GetParam();
  peer::SdCardKnobs card;
  card.files[kRecording] = peer::Bytes(188 * 20, 0x47);
  if (c.card) c.card(card);
  peer::CameraKnobs knobs;
  knobs.camera_id = kCamId;
  knobs.password = kPassword;
  knobs.function_version = 0x44;
  knobs.robust = true;
  knobs.extension = std::make_shared<peer::FakeSdCard>(card);
  camera_ = std::make_unique<peer::FakeCamera>(knobs);
  ASSERT_TRUE(camera_->start());
  ASSERT_NO_FATAL_FAILURE(StartEngineAndViewer(
      Settings(),
      [] {
        InstallRemotePlaybackHooks();
        InstallRs485Hooks();
        InstallPnsHooks();
      },
      client_));
  ASSERT_TRUE(client_->SendRaw(peer::LocalMessageWriter(80)
                                   .Add(1, 1, 0)
                                   .AddText(2, kCamId)
                                   .AddText(3, kPassword)
                                   .Add(11, 4, peer::Ipv4("127.0.0.2"))
                                   .AddText(105, kRecording)
                                   .Add(8, 2, kPlaybackPort)
                                   .Finish()));
  const auto real = client_->WaitMessage(c.reply, std::nullopt, 15s);
  ASSERT_TRUE(real.has_value()) << "the engine sent no reply of type " << int(c.reply);
  const peer::Bytes fake = c.fake();
  EXPECT_TRUE(SameBytes(real->raw, fake));
}

INSTANTIATE_TEST_SUITE_P(Rows, SdReplyContract, ::testing::ValuesIn(kSdContracts),
                         [](const ::testing::TestParamInfo<SdContract> &info) { return std::string(info.param.name); });

}  // namespace

// ---- LAN search ---------------------------------------------------------------------------------
// The engine searches from 127.0.0.1/24; the camera answers from 127.0.0.2 and the report follows
// 1.5 s after the search.

class SearchReplyContract : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        StartEngineAndViewer(Settings(), [] { Handlers().RetransmitCheck = RetransmitCheck; }, client_));
    // The loop searches the LAN once as it starts, and a search's report, while due, answers a
    // request too: the interface comes after that search (the loop answers a ping only once past
    // it), so the search the camera hears is the one the row asks for.
    ASSERT_TRUE(client_->SendRaw(peer::LocalMessageWriter(0x38).Add(1, 1, 4).Finish()));
    ASSERT_TRUE(client_->WaitMessage(0x38, std::nullopt, 10s).has_value()) << "the loop never answered a ping";
    jobs_test::SetInterfaces({{"127.0.0.1", 24}});
    ASSERT_TRUE(camera_.Open());
  }
  void TearDown() override {
    StopEngineAndViewer(client_);
    jobs_test::SetInterfaces({});
    // The engine keeps the cameras a search found across a restart: the other rows' plays and
    // status records must not meet this row's camera.
    CleanAutoSearchList();
  }
  // Asks for a search, lets `answer` answer it, and returns the report.
  std::optional<peer::LocalMessage> Search(const std::function<void(const peer::Endpoint &)> &answer) {
    if (!client_->SendRaw(peer::LocalMessageWriter(15).Add(1, 1, 0).Finish())) return std::nullopt;
    const std::vector<peer::Received> searches = camera_.TakeSearches(2s);
    if (searches.empty()) return std::nullopt;
    answer(searches[0].from);
    return client_->WaitMessage(16, std::nullopt, 10s);
  }

  peer::LanCamera camera_;
  std::unique_ptr<peer::OsrClient> client_;
};

TEST_F(SearchReplyContract, FakeReplyIsTheEnginesByteForByte) {
  peer::LanAnswer a;
  a.name = "TwentyCharModelName1";
  a.model_id = 44;
  a.function_version = 68;
  a.usage = 17;
  a.bits = {1, 2, 3, 0x4a, 5, 6, 0};
  const auto real = Search([&](const peer::Endpoint &from) { camera_.AnswerFrom(peer::Ipv4("127.0.0.2"), from, a); });
  ASSERT_TRUE(real.has_value()) << "no search report";
  replies::LanSearchEntry e;
  e.cam_id = kCamId;
  e.ip = "127.0.0.2";
  e.model_name = "TwentyCharModelName1";
  e.model_id = 44;
  e.function_version = 68;
  e.function_usage = 17;
  e.function_bits = {1, 2, 3, 0x4a, 5, 6, 0};
  const peer::Bytes fake = replies::LanSearch({replies::LanSearchRecord(e)});
  EXPECT_TRUE(SameBytes(real->raw, fake));
}

TEST_F(SearchReplyContract, NobodyAnswered) {
  const auto real = Search([](const peer::Endpoint &) {});
  ASSERT_TRUE(real.has_value()) << "no search report";
  const peer::Bytes fake = replies::LanSearch({});
  EXPECT_TRUE(SameBytes(real->raw, fake));
}
