// Push registration end to end inside the engine: the viewer's request, the camera lookup through
// the fake rendezvous servers, the registration at the three fake push servers beside them, the
// resends and the decision, all on a manual clock; the reply read at the viewer's port.
#include <memory>
#include <set>

#include "fake_push.h"
#include "fake_rendezvous.h"
#include "lookup_fixture.h"
#include "jobs/osr_request.h"
#include "lookup/pns.h"
#include "sdcard_fixture.h"
#include "local/wsq_msg.h"

namespace {

using namespace lookup_test;
using sd_test::Bound;
using sd_test::Bytes;
using sd_test::ParseViewer;
using sd_test::ViewerMsg;

peer::CameraRegistration PnsCamera() {
  peer::CameraRegistration c;
  const auto id = CamIdBytes();
  std::copy(id.begin(), id.end(), c.cam_id.begin());
  c.lan = peer::Endpoint::Of("127.0.0.2", 20000);
  c.wan = c.lan;
  return c;
}

// Push server i listens at kServerIps[i], beside rendezvous server i; this index is also the
// camera's bit in the reply masks, 1 << i.
const char *const kServerIps[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};

class PushTest : public LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    ResetPnsState();
    InstallPnsHooks();
    // Port 6038 is Send's default source port, so replies to the requester arrive on viewer_.
    viewer_ = Bound("127.0.0.1", 6038);
    ASSERT_GT(viewer_, 0);
    const uint32_t answered[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
    // The rendezvous servers' priority follows the three addresses passed here, and
    // udpConnection2P2PdOk is set to 1 before any request is sent.
    AdjustP2pdPriority(answered, 3);
    udpConnection2P2PdOk = 1;
  }
  void TearDown() override {
    // The fake servers stop before the viewer socket closes, and the push state is reset again so
    // no test sees another's dead_pns or registration.
    for (auto &p : push_) p.reset();
    for (auto &r : rendezvous_) r.reset();
    if (viewer_ > 0) close(viewer_);
    ResetPnsState();
    LookupTest::TearDown();
  }

  // Rendezvous servers with the camera held by `holder`, push servers answering as given.
  void StartServers(int holder, std::array<peer::PushAnswer, 3> answers) {
    // holder picks which of the three rendezvous servers holds the camera; answers[i] sets how
    // push server i answers.
    auto knobs = peer::ThreeServers(PnsCamera(), holder);
    for (int i = 0; i < 3; ++i) {
      rendezvous_[i] = std::make_unique<peer::FakeRendezvous>(knobs[i]);
      ASSERT_TRUE(rendezvous_[i]->start());
      peer::PushKnobs pk;
      pk.ip = peer::Ipv4(kServerIps[i]);
      pk.answer = answers[i];
      push_[i] = std::make_unique<peer::FakePushServer>(pk);
      ASSERT_TRUE(push_[i]->start());
    }
  }

  // The request names window 0, yet the engine runs push registrations in window 7, which is where
  // Registration and LookUpAndRegister look.
  INTERNAL_MSG_CONTAINER_T Request(uint16_t type) {
    INTERNAL_MSG_CONTAINER_T m{};
    m.msg_type = type;
    m.window_no = 0;
    CopyTextBounded(m.cam_id_str, sizeof m.cam_id_str, kCameraId);
    CopyTextBounded(m.admin_username, sizeof m.admin_username, "admin");
    CopyTextBounded(m.admin_password, sizeof m.admin_password, "pw");
    CopyTextBounded(m.camera_name, sizeof m.camera_name, "Porch");
    CopyTextBounded(m.pns_device_id, sizeof m.pns_device_id, "token");
    const uint8_t source[2] = {0x00, 0x07};
    // The trigger source is copied as two raw bytes; the registrations carry them unchanged at
    // plain[12] and plain[13].
    memcpy(&m.push_trigger_source, source, 2);
    return m;
  }
  void Send(INTERNAL_MSG_CONTAINER_T &m, uint16_t from_port = 6038) {
    SOCKFD_INFO_NAME *listener = FindSockInfo(&Msockfd, nullptr, SOCKFD_TYPE_OSR_LISTENER);
    sockaddr_in from = Sockaddr("127.0.0.1", from_port);
    ProcessRxInternalMsg(&Msockfd, listener, &m, nullptr, 0, &from);
    // The container's heap blocks are the test's own; the engine has copied what it keeps.
    m.trigger_records = nullptr;
    m.scene_event = nullptr;
    m.camid_list = nullptr;
  }

  SOCKFD_INFO_NAME *Registration() {
    SOCKFD_INFO_NAME *s = windowInfo[7].sock_info[2];
    // Returns nullptr when slot 2 is gone or has left STATE_UPDATE_PNS_TRIGGER_SOURCE, so a null
    // result also means the registration ended.
    return s != nullptr && s->state == STATE_UPDATE_PNS_TRIGGER_SOURCE ? s : nullptr;
  }

  // The lookup answers at the current engine time; its decision at 250 ms sends the registration.
  // Returns the engine time of the first sends.
  uint64_t LookUpAndRegister(bool expect_sent = true) {
    SOCKFD_INFO_NAME *lookup = windowInfo[7].sock_info[0];
    EXPECT_NE(lookup, nullptr);
    if (lookup == nullptr) return 0;
    // locate_sent_mask reaches 0 once every lookup request has been answered.
    EXPECT_TRUE(PumpUntil([&] { return lookup->locate_sent_mask == 0; }));
    // At takes times counted from kT0, so the decision time is the answer time plus 250 ms; for
    // example an answer at kT0 + 40 gives t = 290.
    const uint64_t t = Now() - kT0 + 250;
    At(t);
    EXPECT_EQ(Registration() != nullptr, expect_sent) << "whether the registration went out";
    return t;
  }
  // Waits until the engine has taken the answers it will get (the mask stops changing).
  void TakeAnswers(uint8_t expected_mask) {
    SOCKFD_INFO_NAME *s = Registration();
    ASSERT_NE(s, nullptr);
    // pns_reply_recvd has bit i set once push server i has answered: 0x07 means all three, 0x05
    // means all but .12.
    EXPECT_TRUE(PumpUntil([&] { return s->pns_reply_recvd == expected_mask; }));
    Settle();
    // Extra loop passes let the engine process anything the pump left queued before the test moves
    // the clock.
    P2PcLoopPass(10);
  }

  std::vector<ViewerMsg> Viewer(int fd = -1) {
    std::vector<ViewerMsg> out;
    for (const Bytes &d : sd_test::Drain(fd > 0 ? fd : viewer_)) {
      auto m = ParseViewer(d);
      // Every datagram on the socket must parse as a viewer message; one that does not fails the
      // test and is left out.
      EXPECT_TRUE(m.has_value());
      if (m) out.push_back(*m);
    }
    return out;
  }

  size_t PushCount(int i) { return push_[i]->log().Snapshot().size(); }

  int viewer_ = -1;
  std::array<std::unique_ptr<peer::FakeRendezvous>, 3> rendezvous_;
  std::array<std::unique_ptr<peer::FakePushServer>, 3> push_;
};

using PA = peer::PushAnswer;

TEST_F(PushTest, AllServersAnswerAndTheReplyComesAtTheFirstCheck) {
  StartServers(0, {PA::kAnswer, PA::kAnswer, PA::kAnswer});
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  const uint64_t t = LookUpAndRegister();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(push_[i]->log().WaitUntil([](const auto &e) { return !e.empty(); }, std::chrono::milliseconds(500)));
    auto log = push_[i]->log().Snapshot();
    ASSERT_EQ(log.size(), 1u) << "server " << i;
    // Each server gets one 298-byte registration; plain is its decoded form, with operation 1 at
    // byte 3 and the trigger source bytes at 12 and 13.
    EXPECT_EQ(log[0].raw.size(), 298u);
    ASSERT_EQ(log[0].plain.size(), 298u);
    EXPECT_EQ(log[0].plain[3], 1);
    EXPECT_EQ(log[0].plain[4], 4);
    EXPECT_EQ(log[0].plain[12], 0x00);
    EXPECT_EQ(log[0].plain[13], 0x07);
  }
  TakeAnswers(0x07);
  // The decision comes exactly 1000 ms after the first sends: nothing at t + 999, the reply at t +
  // 1000.
  At(t + 999);
  EXPECT_TRUE(Viewer().empty());
  At(t + 1000);
  auto msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, 136);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 9, 226, 2, 254}));
  // In the reply, TLV 226 carries the mask of servers that never answered; here it is 0.
  EXPECT_EQ(msgs[0].U8(1), 7);
  EXPECT_EQ(msgs[0].U8(9), 0);
  EXPECT_EQ(msgs[0].U8(226), 0);
  // Once the decision is sent, window 7's requester is cleared.
  EXPECT_EQ(windowInfo[7].req_sockfd, 0) << "window 7 closed after the decision";
  EXPECT_EQ(dead_pns, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PushCount(i), 1u) << "nothing resent";
}

TEST_F(PushTest, ASilentServerIsAskedTenTimesAndNamedInTheReply) {
  StartServers(0, {PA::kAnswer, PA::kSilent, PA::kAnswer});
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  const uint64_t t = LookUpAndRegister();
  TakeAnswers(0x05);
  for (int k = 0; k < 10; ++k) {
    // Resend cycle k runs at t + 1000 + 2500k; k = 0 at t + 1000 and k = 9 at t + 23500.
    const uint64_t at = t + 1000 + 2500 * static_cast<uint64_t>(k);
    At(at - 1);
    // Each cycle sends the silent server two more copies: its log grows from 1 + 2k to 3 + 2k,
    // reaching 21 entries after ten cycles.
    ASSERT_TRUE(push_[1]->log().WaitUntil([&](const auto &e) { return e.size() == 1u + 2 * k; },
                                          std::chrono::milliseconds(500)));
    At(at);
    ASSERT_TRUE(push_[1]->log().WaitUntil([&](const auto &e) { return e.size() == 3u + 2 * k; },
                                          std::chrono::milliseconds(1000)))
        << "cycle " << k << " sends twice to the silent server";
    EXPECT_TRUE(Viewer().empty());
  }
  Settle();
  // Servers that answered are never resent to.
  EXPECT_EQ(PushCount(0), 1u);
  EXPECT_EQ(PushCount(2), 1u);
  // The resends are the first datagram unchanged.
  auto log = push_[1]->log().Snapshot();
  for (const auto &r : log) EXPECT_EQ(r.raw, log[0].raw);
  At(t + 1000 + 2500 * 10 - 1);
  EXPECT_TRUE(Viewer().empty());
  // The reply comes only after the tenth cycle has run out, at t + 26000, one millisecond after
  // the check above found nothing.
  At(t + 1000 + 2500 * 10);
  auto msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].raw, (Bytes{0xAB, 0xCD, 0x00, 0x1A, 0x01, 0x88, 0x01, 0x01, 0x07, 0x09, 0x01, 0x00, 0xE2, 0x01, 0x02,
                                0x02, 0x0A, '1',  '2',  '3',  '0',  '4',  '5',  '2',  '5',  '6',  0x00, 0xFE, 0x01, 0x00}));
  // dead_pns keeps bit 0x02 for .12, the only server that never answered; the pinned reply above
  // names it too.
  EXPECT_EQ(dead_pns, 0x02);
  EXPECT_EQ(windowInfo[7].req_sockfd, 0);
  EXPECT_EQ(Registration(), nullptr);
}

TEST_F(PushTest, NoReplyWhenTheHoldingServersPartnerIsSilent) {
  // Holder 0 with push server 0 silent: after the last cycle no reply reaches the viewer at all,
  // yet dead_pns records bit 0x01 and window 7 closes.
  StartServers(0, {PA::kSilent, PA::kAnswer, PA::kAnswer});
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  const uint64_t t = LookUpAndRegister();
  TakeAnswers(0x06);
  for (int k = 0; k <= 10; ++k) At(t + 1000 + 2500 * static_cast<uint64_t>(k));
  Settle();
  EXPECT_TRUE(Viewer().empty());
  EXPECT_EQ(dead_pns, 0x01);
  EXPECT_EQ(windowInfo[7].req_sockfd, 0) << "window 7 is closed all the same";
  EXPECT_EQ(Registration(), nullptr);
}

TEST_F(PushTest, DuplicatesAndStrangersChangeNothingAndADeadServerIsBackAtOnce) {
  // .12 answers twice, .13 answers only from 127.0.0.99: only .13 stays unanswered.
  StartServers(0, {PA::kAnswer, PA::kDuplicate, PA::kFromSpoof});
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  uint64_t t = LookUpAndRegister();
  TakeAnswers(0x03);
  SOCKFD_INFO_NAME *s = Registration();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->awaits_pns_resp, 0x04);
  EXPECT_EQ(s->pns_reply_recvd_ip[1], peer::Ipv4("127.0.0.12"));
  EXPECT_EQ(s->pns_reply_recvd_ip[2], 0u);
  for (int k = 0; k <= 10; ++k) At(t + 1000 + 2500 * static_cast<uint64_t>(k));
  auto msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].U8(226), 0x04);
  EXPECT_EQ(dead_pns, 0x04);

  // The next registration: .13 answers properly now and its dead bit goes with that answer.
  push_[2]->set_knobs({peer::Ipv4("127.0.0.13"), peer::kPushPort, peer::Ipv4("127.0.0.99"), PA::kAnswer});
  Now() = kT0 + 100000;
  m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  t = LookUpAndRegister();
  TakeAnswers(0x07);
  // The answer itself clears .13's dead bit, checked here before the t + 1000 decision.
  EXPECT_EQ(dead_pns, 0) << "cleared when the answer came, before any decision";
  At(t + 1000);
  msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].U8(226), 0);
}

TEST_F(PushTest, EachRequestFormReachesEveryServerWithItsLength) {
  StartServers(0, {PA::kAnswer, PA::kAnswer, PA::kAnswer});
  struct Row {
    const char *name;
    uint16_t type;
    int records;
    bool scene;
    int cameras;
    size_t len;
    uint8_t op;
    unsigned reply;
  };
  const Row rows[] = {
      {"136", 136, 0, false, 0, 298, 1, 136},       {"137", 137, 0, false, 0, 298, 3, 137},
      {"164, two records", 164, 2, false, 0, 488, 1, 164}, {"166", 166, 2, false, 0, 488, 7, 164},
      {"167, three cameras", 167, 0, false, 3, 433, 9, 167}, {"164, scene only", 164, 0, true, 0, 493, 1, 164},
  };
  uint64_t base = kT0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each server's log is cleared so that log[0] is always the current row's registration.
    for (auto &p : push_) const_cast<peer::ReceivedLog &>(p->log()).Clear();
    Now() = base;
    INTERNAL_MSG_CONTAINER_T m = Request(row.type);
    // Each trigger record is 32 bytes, each camera ID 3 bytes, and the scene block 25 bytes, with
    // bytes 4 to 7 set only in the scene row.
    std::vector<uint8_t> records(32 * static_cast<size_t>(row.records), 0x5A);
    std::vector<uint8_t> scene(25, 0);
    std::vector<uint8_t> ids(3 * static_cast<size_t>(row.cameras), 0x21);
    m.trigger_record_count = static_cast<uint8_t>(row.records);
    m.trigger_records = records.empty() ? nullptr : records.data();
    m.trigger_records_len = static_cast<uint32_t>(records.size());
    if (row.scene) {
      const uint8_t source[2] = {0x00, 0x80};
      memcpy(&m.push_trigger_source, source, 2);
      m.code_217 = 1;
      scene[4] = 2;
      scene[5] = 1;
      scene[6] = 9;
      scene[7] = 10;
      m.scene_event = scene.data();
    }
    m.camid_count = static_cast<uint8_t>(row.cameras);
    m.camid_list = ids.empty() ? nullptr : ids.data();
    m.code_252 = 4;
    Send(m);
    const uint64_t t = LookUpAndRegister();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(push_[i]->log().WaitUntil([](const auto &e) { return !e.empty(); }, std::chrono::milliseconds(500)));
      auto log = push_[i]->log().Snapshot();
      ASSERT_EQ(log[0].plain.size(), row.len) << "server " << i;
      // plain[1] holds the low byte of the registration length: 298 gives 42, 488 gives 232.
      EXPECT_EQ(log[0].plain[1], static_cast<uint8_t>(row.len));
      EXPECT_EQ(log[0].plain[3], row.op);
      // The admin name starts at byte 216 for types 136 and 137 and at byte 16 for the longer
      // forms.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(log[0].plain.data() + (row.type <= 137 ? 216 : 16))),
                "admin");
    }
    TakeAnswers(0x07);
    At(t + 1000);
    auto msgs = Viewer();
    ASSERT_EQ(msgs.size(), 1u);
    // Type 166 is answered with type 164, as the table shows; every other type is answered with
    // its own.
    EXPECT_EQ(msgs[0].type, row.reply);
    // Each row starts 100 s after the last, so no deadline from one row reaches into the next.
    base = Now() + 100000;
  }
}

TEST_F(PushTest, ALaterRequestInWindow7ChangesNoPendingAnswer) {
  StartServers(0, {PA::kAnswer, PA::kSilent, PA::kAnswer});
  const int second_viewer = Bound("127.0.0.1");
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_SPECIFIC_REQ);
  Send(m);
  LookUpAndRegister();
  TakeAnswers(0x05);
  // A request of another form from another requester reuses window 7 while the first waits.
  push_[1]->set_knobs({peer::Ipv4("127.0.0.12"), peer::kPushPort, peer::Ipv4("127.0.0.99"), PA::kAnswer});
  INTERNAL_MSG_CONTAINER_T m2 = Request(167);
  std::vector<uint8_t> ids = {1, 2, 3};
  m2.camid_count = 1;
  m2.camid_list = ids.data();
  Send(m2, sd_test::PortOf(second_viewer));
  EXPECT_EQ(is_zwave_push, 3);
  // Sending the second registration ends the first: its requester gets reply 137 with .12's bit
  // 0x02 in TLV 226, while the second requester has nothing yet.
  const uint64_t t2 = LookUpAndRegister();
  // The first registration ended when the second went out: its own type and requester.
  auto first = Viewer();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, 137);
  EXPECT_EQ(first[0].U8(226), 0x02);
  EXPECT_TRUE(Viewer(second_viewer).empty());
  TakeAnswers(0x07);
  At(t2 + 1000);
  // The second reply goes only to the second requester, with type 167 and no dead server.
  auto second = Viewer(second_viewer);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].type, 167);
  EXPECT_EQ(second[0].U8(226), 0);
  EXPECT_TRUE(Viewer().empty());
  close(second_viewer);
}

TEST_F(PushTest, RegistrationsThatCannotGoOutAreAnsweredFailed) {
  StartServers(0, {PA::kAnswer, PA::kAnswer, PA::kAnswer});
  // Too many records: refused before anything is looked up.
  INTERNAL_MSG_CONTAINER_T m = Request(164);
  // 34 records are refused while the request is checked: the reply has code 1 in TLV 9 and 3 in
  // TLV 10, and no rendezvous server sees a lookup.
  std::vector<uint8_t> records(32 * 34, 1);
  m.trigger_record_count = 34;
  m.trigger_records = records.data();
  m.trigger_records_len = static_cast<uint32_t>(records.size());
  Send(m);
  auto msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, 164);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 9, 226, 10, 2, 254}));
  EXPECT_EQ(msgs[0].U8(9), 1);
  EXPECT_EQ(msgs[0].U8(10), 3);
  Settle();
  EXPECT_EQ(CountOp(rendezvous_[0]->log(), peer::kLocateReq), 0u);
  // A records block shorter than its count says.
  m = Request(166);
  m.trigger_record_count = 2;
  m.trigger_records = records.data();
  // A count of 2 needs 64 bytes of records, but only 40 are given, so the request is refused with
  // the same code 3.
  m.trigger_records_len = 40;
  Send(m);
  msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].U8(10), 3);

  // No push server the engine can use.
  Settings s = CurrentSettings();
  // With a push server setting the engine cannot use, the lookup still runs but no registration
  // goes out; the viewer gets type 136 with code 3 and no push server logs a datagram.
  s.set("push_servers", "nonsense");
  SetCurrentSettings(s);
  m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  LookUpAndRegister(false);
  msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, 136);
  EXPECT_EQ(msgs[0].U8(10), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PushCount(i), 0u);
}

class PushNoServerTest : public PushTest {
 protected:
  // No rendezvous servers are configured for this fixture, so the lookup cannot start.
  bool ConfigureServers() const override { return false; }
};

TEST_F(PushNoServerTest, WithoutRendezvousServersTheLookupFailsAndTheViewerHearsIt) {
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ);
  Send(m);
  // Two clock steps are enough for the engine to report the failed lookup as a failed reply with
  // ERR_NO_SERVER in TLV 10.
  At(0);
  At(10);
  auto msgs = Viewer();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, 136);
  EXPECT_EQ(msgs[0].U8(9), 1);
  EXPECT_EQ(msgs[0].U8(10), ERR_NO_SERVER);
}

}  // namespace
