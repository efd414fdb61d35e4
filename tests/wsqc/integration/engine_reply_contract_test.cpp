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

struct Contract {
  const char *name;
  // The camera's answers for this row.
  std::function<void(peer::CameraKnobs &)> camera;
  // The viewer's request once window 0 plays; empty: the reply is a notice the play itself brings.
  std::function<peer::Bytes()> request;
  uint8_t reply;
  // The fake's reply to that request and camera.
  std::function<peer::Bytes(const peer::CameraKnobs &)> fake;
};

const Contract kContracts[] = {
    {"StopReply", {}, [] { return peer::StopRequest(kWindow, {}); }, 10,
     [](const peer::CameraKnobs &) { return replies::Stop(kWindow); }},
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
  // What came before the request does not answer it.
  size_t before = 0;
  if (c.request) {
    for (const peer::LocalMessage &m : client_->messages()) before += m.type == c.reply ? 1 : 0;
    ASSERT_TRUE(client_->SendRaw(c.request()));
  }
  std::optional<peer::LocalMessage> real;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!real && std::chrono::steady_clock::now() < end) {
    size_t seen = 0;
    for (const peer::LocalMessage &m : client_->messages())
      if (m.type == c.reply && seen++ == before) real = m;
    if (!real) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(real.has_value()) << "the engine sent no reply of type " << int(c.reply);
  const peer::Bytes fake = c.fake(camera_->knobs());
  EXPECT_EQ(real->raw, fake) << "\n  engine: " << Readout(real->raw) << "\n  fake:   " << Readout(fake);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineReplyContract, ::testing::ValuesIn(kContracts),
                         [](const ::testing::TestParamInfo<Contract> &info) { return std::string(info.param.name); });

}  // namespace
