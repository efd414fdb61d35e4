// Camera lookup through the three rendezvous servers and the LAN model query, with the engine stepped
// on a manual clock against the fake servers and the fake camera.
#include <memory>
#include <set>

#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "lookup_fixture.h"

namespace {

using namespace lookup_test;

// Runs the engine's camera lookup against three fake rendezvous servers and a fake LAN camera,
// moving time with At and draining the engine loop with Settle and PumpUntil. Each test prepares a
// window and claims a job slot, starts a lookup or a LAN model query, then checks the fakes' logs,
// the window's registration record and the engine's notices at fixed times. Other tests hand built
// answers straight to the reply handlers to show which forms change the record. Engine state such
// as the answering-server list, the dead-server mask and UDP reachability outlives a row, so
// looping tests reset it between rows.
peer::CameraRegistration Camera(uint32_t wan_ip = peer::Ipv4("127.0.0.2")) {
  peer::CameraRegistration c;
  const auto id = CamIdBytes();
  std::copy(id.begin(), id.end(), c.cam_id.begin());
  c.lan = peer::Endpoint::Of("127.0.0.2", 20000);
  c.wan = {wan_ip, 20000};
  c.model_id = 5;
  return c;
}

// Owns three fake rendezvous servers, each built and started from its own knobs; a server that
// fails to start is recorded as a failure while the others still start.
struct Servers {
  std::array<std::unique_ptr<peer::FakeRendezvous>, 3> s;
  explicit Servers(const std::array<peer::RendezvousKnobs, 3> &knobs) {
    for (int i = 0; i < 3; ++i) {
      s[i] = std::make_unique<peer::FakeRendezvous>(knobs[i]);
      EXPECT_TRUE(s[i]->start());
    }
  }
  peer::FakeRendezvous &operator[](int i) { return *s[i]; }
  // Lookup requests server i took.
  size_t Lookups(int i) { return CountOp(s[i]->log(), peer::kLocateReq); }
};

// No server holds the camera (holder -1) and every server ignores lookups, so the engine only ever
// sees its own requests go unanswered.
std::array<peer::RendezvousKnobs, 3> SilentServers() {
  auto k = peer::ThreeServers(Camera(), -1);
  for (auto &s : k) s.lookup = peer::Answer::kSilent;
  return k;
}

// Fills the engine's answering-server list with the three fake addresses, as a successful
// reachability probe would; the count is asserted so later expectations start from exactly three
// entries.
void PresetAnsweringServers() {
  const uint32_t answered[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
  ASSERT_EQ(AdjustP2pdPriority(answered, 3), 0);
  ASSERT_EQ(p2pd_ip_count.load(), 3);
}

TEST_F(LookupTest, UnansweredLookupRetriesAtItsTimesThenDecides) {
  // Checkpoints: engine time, lookups each server has taken by then, whether the decision came.
  struct Checkpoint {
    uint64_t at;
    size_t lookups;
    bool decided;
  };
  // After the first 250 ms the gap doubles: retries at 250, 1250 and 3250 ms are 1000 and 2000 ms
  // apart, and the decision at 7250 comes 4000 ms after the last retry. Per server the count goes
  // 2, 6, 14, 18, and nothing changes one millisecond before each step.
  const Checkpoint checkpoints[] = {
      {249, 2, false},  {250, 6, false},   {1249, 6, false}, {1250, 14, false},
      {3249, 14, false}, {3250, 18, false}, {7249, 18, false}, {7250, 18, true},
  };
  struct Row {
    const char *name;
    int udp_known;  // udpConnection2P2PdOk before the lookup
  };
  // The rows differ only in what the engine already knows about UDP reachability, which decides
  // whether silence means the camera is offline or UDP is down.
  const Row rows[] = {{"udp known to work", 3}, {"udp not yet learned", -1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh servers for each row, so each log counts only this row's lookups.
    Servers servers(SilentServers());
    Replies().clear();
    // Rewinds the clock so checkpoint times count from each row's start.
    Now() = kT0;
    udpConnection2P2PdOk = row.udp_known;
    PrepareWindow(0);
    SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
    const auto id = CamIdBytes();
    ASSERT_EQ(LocateP2PdForCamID_NB(id.data(), slot, PLAY_REQ_OP), 0);
    // The lookup sends two requests to each server as soon as it starts, before the clock moves.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitCount(servers[i].log(), peer::kLocateReq, 2));
    for (const Checkpoint &c : checkpoints) {
      SCOPED_TRACE("at " + std::to_string(c.at) + " ms");
      At(c.at);
      // Waiting for the expected count before settling keeps the exact checks below from reading a
      // log that is still being filled.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitCount(servers[i].log(), peer::kLocateReq, c.lookups));
      Settle();
      for (int i = 0; i < 3; ++i) EXPECT_EQ(servers.Lookups(i), c.lookups) << "server " << i;
      // Either outcome counts as the decision: a play reply in the first row, UDP marked down (0)
      // in the second.
      const bool decided = !RepliesOf("play").empty() || udpConnection2P2PdOk.load() == 0;
      EXPECT_EQ(decided, c.decided);
    }
    // Retries reach every port of every server.
    std::set<uint16_t> ports;
    // Only server 1's log is sampled; the set ignores how often each port was hit.
    for (const peer::Received &r : servers[1].log().Snapshot()) ports.insert(r.at.port);
    EXPECT_EQ(ports, (std::set<uint16_t>{27540, 123, 161, 53}));

    if (row.udp_known > 0) {
      // No server answered while UDP was known to work: not held, no server, camera offline.
      ASSERT_EQ(RepliesOf("locate").size(), 1u);
      EXPECT_EQ(RepliesOf("locate")[0].value, 88);
      ASSERT_EQ(RepliesOf("play").size(), 1u);
      EXPECT_EQ(RepliesOf("play")[0].reason, 24);
      ASSERT_EQ(RepliesOf("status").size(), 1u);
      EXPECT_EQ(RepliesOf("status")[0].text, std::string(kCameraId) + ":0");
      // One bit for each of the three servers, so all three are now counted dead.
      EXPECT_EQ(dead_p2pds.load(), 0x7);
    } else {
      // Reachability was never learned: no notice; UDP is marked down and the play goes on, which
      // here (no tunnel service, camera on no server) fails with reason 3.
      EXPECT_EQ(udpConnection2P2PdOk.load(), 0);
      EXPECT_TRUE(RepliesOf("locate").empty());
      ASSERT_EQ(RepliesOf("model").size(), 1u);
      ASSERT_EQ(RepliesOf("play").size(), 1u);
      EXPECT_EQ(RepliesOf("play")[0].reason, 3);
    }
    // Closing a window clears its camera id, which is how these tests detect it.
    EXPECT_EQ(windowInfo[0].cam_id[0], 0) << "the window was closed";
    // No slot may still be in use in the locate state once the lookup has decided.
    for (const auto &s : Msockfd.sock)
      EXPECT_FALSE((s.sock_flags & SOCK_FLAG_IN_USE) && s.state == STATE_LOCATE_CAMID) << "lookup slot released";
    // Keeps this row's rendezvous state from reaching the next row.
    ResetRendezvousState();
  }
}

TEST_F(LookupTest, AllServersSayNotRegisteredThenTheLastOneIsAskedAgainCloserAndCloser) {
  PresetAnsweringServers();
  Servers servers(peer::ThreeServers(Camera(), -1));
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
  const auto id = CamIdBytes();
  ASSERT_EQ(LocateP2PdForCamID_NB(id.data(), slot, PLAY_REQ_OP), 0);
  // All three fakes answer not registered, which clears every sent bit.
  ASSERT_TRUE(PumpUntil([&] { return slot->locate_sent_mask == 0; })) << "all three answered";
  const uint8_t replied = windowInfo[0].cam_register_info.replied_cnt;
  // At least one counted answer per server.
  EXPECT_GE(replied, 3);

  // The decision at 250 ms re-asks the last server asked at 1500/4, 1500/3, 1500/2, 1500/1 ms
  // intervals; then the camera is offline.
  struct Checkpoint {
    uint64_t at;
    size_t last_server_lookups;
    size_t locate_notices;
    bool failed;
  };
  // Re-ask times add 1500/4, /3, /2 and /1 to 250 ms: 250+375=625, 625+500=1125, 1125+750=1875,
  // 1875+1500=3375. At 3375 the server is not asked again and the camera is declared offline. Each
  // re-ask and the final decision add one locate notice, 1 through 5.
  const Checkpoint checkpoints[] = {
      {249, 2, 0, false},  {250, 3, 1, false},  {624, 3, 1, false},  {625, 4, 2, false},  {1124, 4, 2, false},
      {1125, 5, 3, false}, {1874, 5, 3, false}, {1875, 6, 4, false}, {3374, 6, 4, false}, {3375, 6, 5, true},
  };
  for (const Checkpoint &c : checkpoints) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " ms");
    At(c.at);
    ASSERT_TRUE(WaitCount(servers[2].log(), peer::kLocateReq, c.last_server_lookups));
    Settle();
    PumpUntil([] { return false; }, 2);  // the repeats it answers are taken and ignored
    EXPECT_EQ(servers.Lookups(2), c.last_server_lookups);
    // Only the last server is re-asked; server 0 keeps its first two lookups.
    EXPECT_EQ(servers.Lookups(0), 2u);
    EXPECT_EQ(RepliesOf("locate").size(), c.locate_notices);
    EXPECT_EQ(!RepliesOf("play").empty(), c.failed);
  }
  for (const Reply &r : RepliesOf("locate")) EXPECT_EQ(r.value, 88);
  ASSERT_EQ(RepliesOf("play").size(), 1u);
  EXPECT_EQ(RepliesOf("play")[0].reason, 23) << "servers answered: offline, not 'no server'";
  EXPECT_EQ(RepliesOf("status").size(), 1u);
  // Closing the window zeroes the answer count.
  EXPECT_EQ(windowInfo[0].cam_register_info.replied_cnt, 0) << "window closed";
}

TEST_F(LookupTest, FreshestRegistrationWinsWhateverTheArrivalOrder) {
  struct Row {
    const char *name;
    int first;             // server index answering first (the other holder answers 150 ms later)
    uint32_t fresh_age;    // age at .13
    uint8_t fresh_reason;  // not-allowed reason at .13
    int play_reason;       // 0: the play goes on to the channel opening
    bool offline;
  };
  // Server 2 (.13) always has the smaller updated_time, which is the fresher one, so it wins the
  // record whichever holder answers first.
  const Row rows[] = {
      {"older first", 1, 5, 0, 0, false},
      {"fresher first", 2, 5, 0, 0, false},
      {"stale registration", 1, 41, 0, 23, true},
      {"wrong register group", 2, 5, 4, 27, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ResetRendezvousState();
    PresetAnsweringServers();
    Replies().clear();
    Now() = kT0;
    udpConnection2P2PdOk = -1;
    auto knobs = peer::ThreeServers(Camera(), -1);
    knobs[1].locate.registered = true;
    // In the stale row the other holder is staler still (45 against 41), so .13 still wins and the
    // play then fails as offline.
    knobs[1].locate.updated_time = row.fresh_age == 41 ? 45 : 10;
    knobs[2].locate.registered = true;
    knobs[2].locate.updated_time = row.fresh_age;
    knobs[2].locate.not_allowed_reason = row.fresh_reason;
    // The holder that does not answer first is delayed 150 ms, which fixes the arrival order for
    // the row.
    const int second = row.first == 1 ? 2 : 1;
    knobs[second].delay = std::chrono::milliseconds(150);
    knobs[0].delay = std::chrono::milliseconds(300);  // not registered, last
    Servers servers(knobs);

    PrepareWindow(0);
    SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
    const auto id = CamIdBytes();
    ASSERT_EQ(LocateP2PdForCamID_NB(id.data(), slot, PLAY_REQ_OP), 0);
    // Pumps until all three servers have answered, so the record reflects every answer.
    ASSERT_TRUE(PumpUntil([&] { return slot->locate_sent_mask == 0; }));
    const CAMID_ON_P2PD_T rec = windowInfo[0].cam_register_info;
    EXPECT_EQ(rec.p2pd_ip, peer::Ipv4("127.0.0.13"));
    EXPECT_EQ(ntohs(rec.p2pd_port), 27540);
    EXPECT_EQ(rec.updated_time, row.fresh_age);
    EXPECT_EQ(rec.model_id, 5);
    EXPECT_EQ(rec.fw_version, 0x01020304u) << "60-byte answers carry the versions";
    // An accepted answer moves UDP reachability from -1 to 1.
    EXPECT_EQ(udpConnection2P2PdOk.load(), 1);

    // In every row the decision at 250 ms sends exactly one locate notice.
    At(250);
    ASSERT_EQ(RepliesOf("locate").size(), 1u);
    EXPECT_EQ(RepliesOf("locate")[0].value, 89);
    if (row.play_reason == 0) {
      // The opening asks for our public address first; the loop takes the (slow) answers.
      ASSERT_TRUE(PumpUntil([&] { return CountOp(servers[2].log(), peer::kPortInfoReq) >= 1; }))
          << "port information asked of the holder";
      EXPECT_EQ(CountOp(servers[1].log(), peer::kPortInfoReq), 0u);
      ASSERT_EQ(RepliesOf("model").size(), 1u);
      EXPECT_EQ(RepliesOf("model")[0].value, 5);
      EXPECT_TRUE(RepliesOf("play").empty());
      // The first three id bytes of the play in progress are the camera that was looked up.
      EXPECT_EQ(memcmp(current_play_id, id.data(), 3), 0);
      ASSERT_NE(windowInfo[0].sock_info[0], nullptr);
      ASSERT_NE(windowInfo[0].sock_info[1], nullptr);
      EXPECT_EQ(windowInfo[0].sock_info[1]->state, STATE_TRY);
    } else {
      ASSERT_EQ(RepliesOf("play").size(), 1u);
      EXPECT_EQ(RepliesOf("play")[0].reason, row.play_reason);
      EXPECT_EQ(RepliesOf("status").size(), row.offline ? 1u : 0u);
      EXPECT_EQ(windowInfo[0].cam_id[0], 0);
    }
    // Closes every window so the rows share no slot or record.
    for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  }
}

TEST_F(LookupTest, AnswersFromAnUnknownAddressChangeNothing) {
  // Server 1 holds the camera, so a spoofed answer would name a holder if it were accepted.
  auto knobs = peer::ThreeServers(Camera(), 1);
  for (auto &k : knobs) k.faults[peer::kLocateReq] = {peer::FaultKind::kSpoofSource, -1, -1};
  Servers servers(knobs);
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
  const auto id = CamIdBytes();
  ASSERT_EQ(LocateP2PdForCamID_NB(id.data(), slot, PLAY_REQ_OP), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitCount(servers[i].log(), peer::kLocateReq, 2));
  Settle();
  // Ten loop passes give the engine time to read and drop the spoofed answers.
  for (int i = 0; i < 10; ++i) P2PcLoopPass(20);
  const CAMID_ON_P2PD_T &rec = windowInfo[0].cam_register_info;
  EXPECT_EQ(rec.replied_cnt, 0);
  EXPECT_EQ(rec.p2pd_ip, 0u);
  EXPECT_EQ(p2pd_ip_count.load(), 0) << "an unknown address never joins the server list";
  // No sent bit is cleared, so a spoofed answer does not count as that server answering.
  EXPECT_EQ(slot->locate_sent_mask, 0x7);
  EXPECT_EQ(udpConnection2P2PdOk.load(), -1);
  At(250);
  EXPECT_TRUE(Replies().empty()) << "the lookup goes on as if nobody had answered";
  // At 250 ms there is one try so far, the same as when no server answers at all.
  EXPECT_EQ(slot->locate_try_cnt, 1);
}

// Answers handed straight to the handler: what each one changes in the window's record.
TEST_F(LookupTest, AnswerFormsAndTheirChecks) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
  // Puts the slot straight into the locate state with all three servers outstanding, as a running
  // lookup leaves it.
  slot->state = STATE_LOCATE_CAMID;
  slot->locate_sent_mask = 0x7;
  const int index = SlotIndex(&Msockfd, slot);
  peer::CameraRegistration cam = Camera();
  // Every answer below echoes this request unless its row names another camera.
  const peer::Bytes request = peer::EngineLocateRequest(cam.cam_id, 9);

  struct Row {
    const char *name;
    const char *from;
    size_t length;
    uint32_t age;
    uint8_t sender;
    bool other_camera;
    bool registered;
    int rv;
    uint32_t age_after;  // the record's updated_time afterwards
    bool bits_after;     // function bits present afterwards
    uint32_t fw_after;
  };
  // The smaller updated_time is the fresher one: 20 is stored, 10 replaces it, and 15, being older
  // than 10, is only logged. Rejected rows leave the record unchanged: -5 for a stranger or a
  // short answer, -2 for a wrong sender byte, -3 for another camera and -4 for not registered.
  const Row rows[] = {
      {"full answer", "127.0.0.11", 60, 20, 0x99, false, true, 0, 20, true, 0x01020304},
      {"from a stranger", "127.0.0.99", 60, 1, 0x99, false, true, -5, 20, true, 0x01020304},
      {"shorter than its form", "127.0.0.12", 34, 1, 0x99, false, true, -5, 20, true, 0x01020304},
      {"wrong sender", "127.0.0.12", 60, 1, 0x88, false, true, -2, 20, true, 0x01020304},
      {"another camera", "127.0.0.12", 60, 1, 0x99, true, true, -3, 20, true, 0x01020304},
      {"48 bytes keep the versions", "127.0.0.12", 48, 10, 0x99, false, true, 0, 10, true, 0x01020304},
      {"not registered there", "127.0.0.13", 60, 1, 0x99, false, false, -4, 10, true, 0x01020304},
      {"older answer only logged", "127.0.0.11", 60, 15, 0x99, false, true, 0, 10, true, 0x01020304},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::LocateFacts facts;
    facts.registered = row.registered;
    facts.updated_time = row.age;
    facts.length = row.length;
    peer::CameraRegistration c = cam;
    // Changing the third id byte names a different camera; its request is rebuilt so only the id
    // differs.
    if (row.other_camera) c.cam_id[2] ^= 0x5A;
    peer::Bytes req = row.other_camera ? peer::EngineLocateRequest(c.cam_id, 9) : request;
    peer::Bytes answer = peer::LocateAnswer(req, c, facts);
    // Byte 5 carries the sender mark; 0x88 in place of 0x99 is refused with -2.
    answer[5] = row.sender;
    // Cutting one full answer lets it stand for the 34-, 48- and 60-byte forms.
    answer.resize(row.length);
    sockaddr_in src = Sockaddr(row.from, 27540);
    int window = -1;
    EXPECT_EQ(ProcessLocateCamIDReply(&Msockfd, index, answer.data(), static_cast<int>(answer.size()), &src,
                                      sizeof src, &window),
              row.rv);
    // The handler reports window 0 even for the answers it refuses.
    EXPECT_EQ(window, 0);
    const CAMID_ON_P2PD_T &rec = windowInfo[0].cam_register_info;
    EXPECT_EQ(rec.updated_time, row.age_after);
    EXPECT_EQ(rec.function_bits[6] == 7, row.bits_after);
    EXPECT_EQ(rec.fw_version, row.fw_after);
  }
  EXPECT_EQ(slot->locate_sent_mask, 0) << "every configured server has answered";
  // A fresher 40-byte answer (a new round) zeroes what it does not carry.
  slot->locate_sent_mask = 0x7;
  slot->locate_reply_mask = 0;
  peer::LocateFacts facts;
  facts.registered = true;
  facts.updated_time = 2;
  facts.length = 40;
  peer::Bytes answer = peer::LocateAnswer(request, cam, facts);
  // Port 123 rather than 27540 shows the record keeps the port the answer came from.
  sockaddr_in src = Sockaddr("127.0.0.13", 123);
  ASSERT_EQ(ProcessLocateCamIDReply(&Msockfd, index, answer.data(), 40, &src, sizeof src, nullptr), 0);
  const CAMID_ON_P2PD_T &rec = windowInfo[0].cam_register_info;
  EXPECT_EQ(rec.updated_time, 2u);
  EXPECT_EQ(rec.fw_version, 0u);
  EXPECT_EQ(rec.function_bits[0], 0);
  EXPECT_EQ(rec.client_model_id[0], '\0');
  EXPECT_EQ(ntohs(rec.p2pd_port), 123);
  EXPECT_EQ(p2pd_ip_count.load(), 3) << "the three configured servers joined the list; the stranger did not";
}

TEST_F(LookupTest, LanModelQueryOpensTheChannelWhenItsTimeIsUp) {
  struct Row {
    const char *name;
    peer::Answer answer;
    uint64_t opens_at;
    uint8_t model;
    size_t queries;
  };
  // With no model answer the channel opens at 900 ms after three queries; an answer opens it at
  // 300 ms after one query, with model 5.
  const Row rows[] = {
      {"unanswered", peer::Answer::kSilent, 900, 0, 3},
      {"answered", peer::Answer::kAnswer, 300, 5, 1},
      {"refused", peer::Answer::kRefuse, 900, 0, 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    Now() = kT0;
    peer::CameraKnobs knobs;
    knobs.model_query = row.answer;
    // Port-info requests go unanswered, so each opening appears as a single request in the
    // camera's log.
    knobs.port_info = peer::Answer::kSilent;
    peer::FakeCamera camera(knobs);
    ASSERT_TRUE(camera.start());
    INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
    SOCKFD_INFO_NAME *slot = ClaimJobSlot(0);
    ASSERT_EQ(QueryModelID(win.cam_id, slot, PLAY_REQ_OP, win.cam_lan_ip), 0);
    ASSERT_TRUE(WaitCount(camera.log(), peer::kGetSettings, 1));
    // In rows that expect no model the predicate can never hold, so this only drains what the
    // camera sent and its result is ignored.
    PumpUntil([&] { return windowInfo[0].cam_register_info.model_id == row.model && row.model != 0; }, 10);
    for (uint64_t t = 100; t <= 1000; t += 100) {
      SCOPED_TRACE("at " + std::to_string(t) + " ms");
      At(t);
      const size_t opened = t >= row.opens_at ? 1u : 0u;
      // At each 100 ms step the camera has seen no port-info request before the opening time and
      // exactly one from then on.
      EXPECT_EQ(SettledCount(camera.log(), peer::kPortInfoReq, opened), opened);
    }
    EXPECT_EQ(CountOp(camera.log(), peer::kGetSettings), row.queries);
    EXPECT_EQ(windowInfo[0].cam_register_info.model_id, row.model);
    // The channel goes to the LAN address itself, on the camera's port.
    for (const peer::Received &r : camera.log().Snapshot()) {
      if (r.plain.size() > 3 && r.plain[3] == peer::kPortInfoReq) {
        EXPECT_EQ(r.at.port, 11110);
      }
    }
    ASSERT_NE(windowInfo[0].sock_info[0], nullptr);
    // With port info unanswered the channel stays in the port-info request state.
    EXPECT_EQ(windowInfo[0].sock_info[0]->state, STATE_PORT_INFO_REQ);
    EXPECT_TRUE(RepliesOf("play").empty());
    camera.stop();
    // Frees window 0 so the next row can prepare it again.
    CloseWindowInfo(0);
  }
}

TEST_F(LookupTest, ModelAnswersFromAnotherAddressOrTooShortAreDropped) {
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0);
  peer::UdpSocket cam;
  ASSERT_TRUE(cam.Bind(peer::Endpoint::Of("127.0.0.2", 11110)));
  ASSERT_EQ(QueryModelID(win.cam_id, slot, PLAY_REQ_OP, win.cam_lan_ip), 0);
  const int index = SlotIndex(&Msockfd, slot);
  // A 112-byte settings answer: length in byte 1, the reply op in byte 3, a mark in byte 5, the
  // window's camera id in bytes 6 to 8 and model 9 in byte 99.
  peer::Bytes answer(112, 0);
  answer[1] = 112;
  answer[3] = peer::kGetSettingsResp;
  answer[5] = 0x77;
  memcpy(answer.data() + 6, win.cam_id, 3);
  answer[99] = 9;
  struct Row {
    const char *name;
    const char *from;
    uint16_t port;
    size_t length;
    int rv;
    uint8_t model;
  };
  const Row rows[] = {
      {"another address", "127.0.0.66", 11110, 112, -5, 0},
      {"another port", "127.0.0.2", 11111, 112, -5, 0},
      {"ends before the model byte", "127.0.0.2", 11110, 101, -5, 0},
      {"the camera asked", "127.0.0.2", 11110, 112, 0, 9},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sockaddr_in src = Sockaddr(row.from, row.port);
    // Every row takes a prefix of the same answer, so only the length and the source vary.
    peer::Bytes d(answer.begin(), answer.begin() + static_cast<long>(row.length));
    EXPECT_EQ(ProcessQueryModelIDReply(&Msockfd, index, d.data(), static_cast<int>(d.size()), &src, sizeof src,
                                       nullptr),
              row.rv);
    EXPECT_EQ(win.cam_register_info.model_id, row.model);
    // An accepted answer resets the retry count to 0; a refused one leaves it at 3.
    EXPECT_EQ(slot->reTx_cnt, row.rv == 0 ? 0 : 3);
  }
}

class NoServerTest : public LookupTest {
 protected:
  // Fixture variant that configures no rendezvous server.
  bool ConfigureServers() const override { return false; }
};

TEST_F(NoServerTest, LookupFailsAtOnceButLanCamerasStillOpen) {
  std::vector<std::string> lines;
  // The lambda captures nothing, so it reaches the local vector through this static pointer.
  static std::vector<std::string> *sink = &lines;
  SetLogSink([](const char *line, size_t len) { sink->emplace_back(line, len); });
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
  const auto id = CamIdBytes();
  ASSERT_EQ(LocateP2PdForCamID_NB(id.data(), slot, PLAY_REQ_OP), 0);
  // The failure comes on the first step, at time zero, with no retries.
  At(0);
  // The sink is detached before any assertion can return, so the callback never writes to lines
  // after it is gone.
  SetLogSink(nullptr);
  ASSERT_EQ(RepliesOf("play").size(), 1u);
  EXPECT_EQ(RepliesOf("play")[0].reason, 24);
  EXPECT_EQ(RepliesOf("play")[0].window, 0);
  bool logged = false;
  for (const std::string &l : lines) logged |= l.find("no rendezvous server configured") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(windowInfo[0].cam_id[0], 0);

  // The LAN path needs no rendezvous server: window 1 still learns model 5 and opens at 300 ms.
  peer::FakeCamera camera;
  ASSERT_TRUE(camera.start());
  INTERNAL_SOCK_T &win = PrepareWindow(1, peer::Ipv4("127.0.0.2"));
  SOCKFD_INFO_NAME *q = ClaimJobSlot(1);
  ASSERT_EQ(QueryModelID(win.cam_id, q, PLAY_REQ_OP, win.cam_lan_ip), 0);
  ASSERT_TRUE(PumpUntil([&] { return win.cam_register_info.model_id == 5; }));
  At(300);
  ASSERT_TRUE(WaitCount(camera.log(), peer::kPortInfoReq, 1));
  ASSERT_TRUE(PumpUntil([&] { return win.sock_info[1] != nullptr && win.sock_info[1]->cam_port_info.fallback_cnt == 0; }));
  ASSERT_TRUE(WaitCount(camera.log(), peer::kTry, 2)) << "the probe goes to the camera, twice";
}

}  // namespace

namespace {

TEST_F(LookupTest, ReachabilityProbeListsTheServersAndPortsThatAnswer) {
  auto knobs = peer::ThreeServers(Camera(), -1);
  // Server 0 ignores its first port, 27540, and the third server is never started.
  knobs[0].silent_ports = {27540};
  peer::FakeRendezvous first(knobs[0]), second(knobs[1]);  // the third server is down
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  EXPECT_EQ(ConnectionBetweenP2PcAndP2PdCheck(), 0);
  std::set<uint16_t> probed;
  for (const peer::Received &r : first.log().Snapshot()) probed.insert(r.at.port);
  EXPECT_EQ(probed, (std::set<uint16_t>{27540, 123, 161, 53})) << "every port of every server is probed";
  // Only bit 2 is set, because the third server never answered.
  EXPECT_EQ(dead_p2pds.load(), 0x4);
  ASSERT_EQ(p2pd_ip_count.load(), 2);
  EXPECT_EQ(p2pd_ip[0].load(), peer::Ipv4("127.0.0.11"));
  EXPECT_EQ(p2pd_ip[1].load(), peer::Ipv4("127.0.0.12"));
  // 0 because one of the three servers did not answer.
  EXPECT_EQ(all_WSQ_servers_available.load(), 0);
  ASSERT_EQ(p2pd_available_port_cnt.load(), 4) << "27540 answered by the second server";
  std::set<uint16_t> ports;
  for (int k = 0; k < 4; ++k) ports.insert(p2pd_available_port[k].load());
  EXPECT_EQ(ports, (std::set<uint16_t>{27540, 123, 161, 53}));
  // 3 marks UDP as known to work, the value the first lookup test uses for that case.
  EXPECT_EQ(udpConnection2P2PdOk.load(), 3);
  EXPECT_EQ(my_wan_ip.load(), peer::Ipv4("127.0.0.1")) << "asked once the probe succeeded";
  first.stop();
  second.stop();
  // Nobody answers: the lists stay as they were.
  EXPECT_EQ(ConnectionBetweenP2PcAndP2PdCheck(), -1);
  EXPECT_EQ(p2pd_ip_count.load(), 2);
  EXPECT_EQ(p2pd_available_port_cnt.load(), 4);
  EXPECT_EQ(dead_p2pds.load(), 0x7);
}

// The engine started again in one process with settings that name no server: none of the
// earlier start's servers stays behind to be asked, and one named again is the only one there.
TEST_F(LookupTest, ServersTheSettingsNoLongerNameAreNotAskedAfterARestart) {
  // The fixture's settings name servers, so the first resolution finds some.
  GetP2pdIPAddress();
  ASSERT_TRUE(AnyRendezvousServerConfigured());
  EngineRunOptions opts;
  opts.start_main_thread = false;
  opts.start_service_threads = false;
  // Each restart stops the engine, swaps the settings, runs it without its threads and resolves
  // the servers again.
  auto restart = [&](const Settings &s) {
    ::Stop();
    SetCurrentSettings(s);
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
    GetP2pdIPAddress();
  };
  restart(Settings());
  EXPECT_FALSE(AnyRendezvousServerConfigured());
  EXPECT_EQ(p2pd_dn_ip_cnt.load(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p2pd_dn_ip[i].load(), 0u) << "server " << i + 1;
  Settings one;
  // Naming only the second server fills slot 1 and leaves slot 0 empty, so each server keeps its
  // position from the settings.
  one.set("rendezvous_2_ip", "127.0.0.12");
  restart(one);
  EXPECT_EQ(p2pd_dn_ip_cnt.load(), 1);
  EXPECT_EQ(p2pd_dn_ip[0].load(), 0u);
  EXPECT_EQ(p2pd_dn_ip[1].load(), peer::Ipv4("127.0.0.12"));
}

TEST_F(LookupTest, BlockingLookupTakesTheFreshestAnswerForTheCameraAsked) {
  GetP2pdIPAddress();  // no host names: the configured addresses stand for the servers
  ASSERT_EQ(p2pd_dn_ip_cnt.load(), 3);
  struct Row {
    const char *name;
    int holder;
    uint32_t age;
    bool wrong_camera;
    bool silent;
    int rv;
  };
  // A registration aged 41 is refused as stale (-99); no holder, or answers naming another camera,
  // give -78, and total silence gives -77.
  const Row rows[] = {
      {"held by the second server", 1, 5, false, false, 0},
      {"held nowhere", -1, 0, false, false, -78},
      {"stale registration", 2, 41, false, false, -99},
      {"answers name another camera", 1, 5, true, false, -78},
      {"nobody answers", -1, 0, false, true, -77},
  };
  const auto id = CamIdBytes();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Holder -1 means no server holds the camera; the age becomes the holder's updated_time.
    auto knobs = peer::ThreeServers(Camera(), row.holder, row.age);
    for (auto &k : knobs) {
      if (row.wrong_camera) k.faults[peer::kLocateReq] = {peer::FaultKind::kWrongCamId, -1, -1};
      if (row.silent) k.lookup = peer::Answer::kSilent;
    }
    Servers servers(knobs);
    // The record starts zeroed, so a p2pd_ip of 0 after a failure shows the lookup wrote no
    // address.
    CAMID_ON_P2PD_T rec{};
    EXPECT_EQ(LocateP2PdForSpecificCamID(id.data(), &rec, false, 0, 1), row.rv);
    if (row.rv == 0) {
      EXPECT_EQ(rec.p2pd_ip, peer::Ipv4("127.0.0.12"));
      EXPECT_EQ(ntohs(rec.p2pd_port), 27540);
      EXPECT_EQ(rec.updated_time, 5u);
      EXPECT_EQ(rec.model_id, 5);
    } else {
      EXPECT_EQ(rec.p2pd_ip, 0u);
    }
  }
  // Without names and with no list of answering servers there is nobody to ask.
  ResetRendezvousState();
  CAMID_ON_P2PD_T rec{};
  EXPECT_EQ(LocateP2PdForSpecificCamID(id.data(), &rec, false, 0, 0), -1);
}

}  // namespace

namespace {

TEST_F(LookupTest, ADeadServerAnsweringAgainIsReported) {
  PresetAnsweringServers();
  // Servers 0 and 1 start out marked dead.
  dead_p2pds = 0x3;
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = ClaimJobSlot(0, "locate");
  slot->state = STATE_LOCATE_CAMID;
  slot->locate_sent_mask = 0x4;  // the dead servers were counted as answered
  slot->locate_reply_mask = 0x3;
  peer::LocateFacts facts;
  const peer::Bytes answer = peer::LocateAnswer(peer::EngineLocateRequest(Camera().cam_id, 1), Camera(), facts);
  // .12 is server 1, answering on one of its other ports.
  sockaddr_in src = Sockaddr("127.0.0.12", 161);
  peer::Bytes d = answer;
  EXPECT_EQ(ProcessLocateCamIDReply(&Msockfd, SlotIndex(&Msockfd, slot), d.data(), static_cast<int>(d.size()), &src,
                                    sizeof src, nullptr),
            0);
  // Its answer clears bit 1, which leaves only server 0 dead.
  EXPECT_EQ(dead_p2pds.load(), 0x1);
  ASSERT_EQ(RepliesOf("locate").size(), 1u);
  EXPECT_EQ(RepliesOf("locate")[0].value, 0x1) << "the new dead-server mask";
  EXPECT_EQ(RepliesOf("locate")[0].window, 7);
  // The sent mask is unchanged because server 1's bit was already clear.
  EXPECT_EQ(slot->locate_sent_mask, 0x4);
}

}  // namespace
