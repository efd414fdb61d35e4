// A camera reachable only through an HTTP tunnel relay, played end to end with the `wsqc` host
// process. The rendezvous server at 127.0.0.2 (UDP 27540 and its tunnel service on TCP 8000)
// registers the camera at 127.0.0.9, whose UDP nftables drops; the camera itself listens on
// 127.0.0.5, which only the relay at 127.0.0.3 (TCP 8000 and 9000) talks to. The test is the
// viewer: it plays over the local protocol and keeps what arrives on its media port.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests folder of this test binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "fake_camera.h"
#include "fake_relay.h"
#include "fake_sd_card.h"
#include "fake_rendezvous.h"
#include "local_message.h"
#include "osr_client.h"
#include "peer_md5.h"
#include "peer_wire.h"
#include "ts_fixture.h"
#include "wsqc/engine_state.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

// Camera id and password shared by the fake camera and by every viewer request (play, stop, list,
// recording), so the login digest the engine computes is the one the camera and the relay checks
// expect.
constexpr char kHostCamId[] = "123045256";
constexpr char kHostPassword[] = "1234";
// Op value at byte 3 of a plain message that marks a relay request. The rendezvous hook answers
// only messages with this op, and the tests count it in the server and tunnel-service logs.
constexpr uint8_t kRelayRequestOp = 35;

using engine_host::ReadFile;
using engine_host::WsqcPath;

// Builds a per-test path in gtest's temp dir as suite.name.pid.suffix. For a parameterized case
// such as Roads/TunnelPlays with suffix "ts", every '/' turns into '_', so the result is one file
// name and not a subdirectory. The pid keeps concurrent runs of the binary apart.
std::string TempFile(const std::string &suffix) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  std::string dir = ::testing::TempDir();
  // TempDir may or may not end in '/', so one is added only when it is missing.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name + "." + std::to_string(getpid()) + "." + suffix;
}

// Runs the command through popen with stderr merged into stdout and returns everything it printed.
// The exit code goes to *status, or -1 when the shell did not exit normally; when popen itself
// fails, *status is left as the caller set it.
std::string Shell(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  *status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return out;
}

// How far two streams agree from their start: where a loss or a cut begins.
size_t CommonPrefix(const Bytes &a, const Bytes &b) {
  // Example: a = {1,2,3} and b = {1,2,9,4} give 2, the index of the first differing byte. When one
  // stream is a prefix of the other, the result is the shorter length.
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

enum class Road { kUdpWorks, kUdpSilent };

// One test's setup. Start reads it and keeps a copy in scene_ for the later checks.
struct Scene {
  Road road = Road::kUdpWorks;
  bool fast = false;            // fast connect with robust media, else the full handshake and plain TS
  bool relay_named = true;      // the rendezvous server names a relay
  int relay_refusals = 0;       // tunnels the relay refuses before it takes one
  int relay_cut_after = -1;     // media frames after which the relay cuts the tunnel
  std::shared_ptr<peer::FakeSdCard> card;  // the camera's SD card (fast connect, robust media)
};

class TunnelEndToEnd : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  // Brings the scene up in dependency order: camera, nft drop rule, rendezvous server, tunnel
  // service, relay, viewer, and the host last. Everything the host contacts is then already
  // listening. A failed ASSERT returns from Start only, leaving later members null; TearDown tests
  // each before stopping it.
  void Start(const Scene &scene) {
    scene_ = scene;
    peer::CameraKnobs ck;
    ck.camera_id = kHostCamId;
    ck.password = kHostPassword;
    ck.query = peer::Endpoint::Of("127.0.0.5", 11110);
    ck.media = peer::Endpoint::Of("127.0.0.5", 20000);
    // A card alone also turns on robust media, which is how the SD-card test gets it without fast
    // connect.
    if (scene.fast || scene.card) {
      ck.function_version = 0x44;
      ck.robust = true;
    }
    ck.extension = scene.card;
    camera_ = std::make_unique<peer::FakeCamera>(ck);
    ASSERT_TRUE(camera_->start());

    // What the server says about the camera: an address whose UDP is dropped on arrival (the send
    // itself succeeds, as towards a camera behind a closed NAT).
    int st = 0;
    const std::string nft = Shell("nft add table ip unreachable && "
                                  "nft add chain ip unreachable in '{ type filter hook input priority 0; }' && "
                                  "nft add rule ip unreachable in ip daddr 127.0.0.9 udp dport 1-65535 drop",
                                  &st);
    ASSERT_EQ(st, 0) << "nftables is needed (nft): " << nft;
    dropping_ = true;
    // The camera's own registration, but with lan and wan both pointed at the dropped address, so
    // no direct UDP path works and only the relay can reach 127.0.0.5.
    peer::CameraRegistration reg = camera_->registration();
    reg.lan = peer::Endpoint::Of("127.0.0.9", 20000);
    reg.wan = peer::Endpoint::Of("127.0.0.9", 20000);
    peer::RendezvousKnobs rk;
    rk.ip = peer::Ipv4("127.0.0.2");
    rk.camera = reg;
    rk.locate.registered = true;
    if (scene.road == Road::kUdpSilent) rk.silent_ports = {27540, 123, 161, 53};
    // Copied into locals so the hook captures them by value; the hook outlives Start's frame.
    const uint8_t fv = ck.function_version;
    const bool named = scene.relay_named;
    // Answers only plain messages of at least 14 bytes whose op is the relay request. With named
    // false the answer carries relay IP 0, which the NoRelay test expects to fail with reason 3.
    rk.other = [fv, named](const Bytes &plain) -> std::optional<Bytes> {
      if (plain.size() < 14 || plain[3] != kRelayRequestOp) return std::nullopt;
      return peer::RelayAnswer(plain, true, named ? peer::Ipv4("127.0.0.3") : 0, 9000, fv);
    };
    server_ = std::make_unique<peer::FakeRendezvous>(rk);
    ASSERT_TRUE(server_->start());

    peer::RelayKnobs service;
    service.listen = {peer::Endpoint::Of("127.0.0.2", 8000)};
    service.rendezvous_service = true;
    // The service names the same relay address and port 9000 as the UDP answer, so both roads lead
    // to one relay.
    service.relay_ip = named ? peer::Ipv4("127.0.0.3") : 0;
    service.relay_port = 9000;
    service.function_version = fv;
    service_ = std::make_unique<peer::FakeRelay>(service);
    ASSERT_TRUE(service_->start());

    peer::RelayKnobs rel;
    // The relay listens on both 8000 and 9000. The first relay event's port shows which one the
    // engine dialed: 8000 on the UDP road, 9000 on the tunnel-service road.
    rel.listen = {peer::Endpoint::Of("127.0.0.3", 8000), peer::Endpoint::Of("127.0.0.3", 9000)};
    rel.camera_query = ck.query;
    rel.camera_media = ck.media;
    rel.udp_ip = peer::Ipv4("127.0.0.3");
    rel.refuse_tunnels = scene.relay_refusals;
    rel.cut_after_media = scene.relay_cut_after;
    relay_ = std::make_unique<peer::FakeRelay>(rel);
    ASSERT_TRUE(relay_->start());

    viewer_ = std::make_unique<peer::OsrClient>();
    ASSERT_TRUE(viewer_->start());
    // The environment points rendezvous server 1 at the fake server. Start waits for the "wsqc:
    // engine port" line before any test traffic is sent.
    ASSERT_TRUE(host_.Spawn({WsqcPath()}, {"OSTREL_RENDEZVOUS_1_IP=127.0.0.2"}, TempFile("wsqc.log")));
    ASSERT_TRUE(host_.WaitOutput("wsqc: engine port", 5s)) << HostTail();
  }
  void TearDown() override {
    // Stops the host first, then the fakes in the reverse order of their start.
    host_.Stop(SIGTERM, 5s);
    if (viewer_) viewer_->stop();
    if (relay_) relay_->stop();
    if (service_) service_->stop();
    if (server_) server_->stop();
    if (camera_) camera_->stop();
    int st = 0;
    // Removes the nft table only when Start recorded that it was made.
    if (dropping_) Shell("nft delete table ip unreachable", &st);
  }

  // Plays on window 0 and waits up to 40 s for the reply; returns nullopt on timeout.
  std::optional<peer::LocalMessage> Play() {
    EXPECT_TRUE(viewer_->SendPlay(0, kHostCamId, kHostPassword));
    return viewer_->WaitPlayReply(0, 40s);
  }

  // The received stream is the camera's fixture byte for byte and ffprobe reads it.
  void ExpectFixtureArrived() {
    const Bytes fixture = peer::LoadFixture();
    ASSERT_FALSE(fixture.empty());
    // On timeout the message reports the bytes received and the length of the prefix that matched,
    // which locates where data was lost or cut.
    ASSERT_TRUE(viewer_->WaitMediaBytes(0, fixture.size(), 60s))
        << viewer_->media_bytes(0).size() << " of " << fixture.size() << " bytes, the first "
        << CommonPrefix(viewer_->media_bytes(0), fixture) << " as sent\n"
        << HostTail();
    const Bytes got = viewer_->media_bytes(0);
    const std::string path = TempFile("ts");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(got.data()), static_cast<std::streamsize>(got.size()));
    }
    int st = 0;
    const std::string sum = Shell("md5sum '" + path + "'", &st);
    const std::string want = Shell("md5sum '" + peer::FixturePath() + "'", &st);
    ASSERT_EQ(st, 0);
    // The first 32 characters of md5sum's output are the hex digest; the file name follows it and
    // differs between the two files.
    EXPECT_EQ(sum.substr(0, 32), want.substr(0, 32)) << "the stream arrived unchanged";
    // ffprobe prints one codec_type per stream. A "video" line shows the saved bytes parse as a
    // stream with video in it.
    const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'", &st);
    EXPECT_EQ(st, 0) << probe;
    EXPECT_NE(probe.find("video"), std::string::npos) << probe;
    unlink(path.c_str());
  }

  // What the relay saw of the login and the keep-alives.
  void ExpectRelaySawTheHandshake() {
    const auto events = relay_->events();
    EXPECT_TRUE(relay_->heads_exact()) << "heads not byte for byte";
    // Expected digest from the password and the camera's challenge. It is looked for at bytes
    // 13..28 of engine-to-camera messages with op 106, and in fast mode also ops 110 and 113.
    const peer::Digest16 d = peer::LoginDigest(kHostPassword, camera_->knobs().challenge);
    const Bytes want(d.begin(), d.end());
    bool digest_seen = false, marked = false;
    for (const auto &e : events) {
      // Only engine-to-camera messages long enough to hold the digest and byte 29 (size at least
      // 30) are examined.
      if (e.to_engine || e.plain.size() < 30) continue;
      const uint8_t op = e.plain[3];
      if (op == 106 || ((op == 110 || op == 113) && scene_.fast)) {
        if (Bytes(e.plain.begin() + 13, e.plain.begin() + 29) == want) digest_seen = true;
        // The marker is checked only on ops other than 106, which are counted only in fast mode.
        if (op != 106 && e.plain[29] == 0x99) marked = true;
      }
    }
    EXPECT_TRUE(digest_seen) << "the login digest passed the relay";
    if (scene_.fast) {
      EXPECT_TRUE(marked) << "byte 29 = 0x99 on the fast-connect play request";
    }
    // Waits up to 15 s for an engine-to-camera op 124 message whose data is 48 bytes in fast mode
    // or 56 otherwise.
    EXPECT_TRUE(relay_->WaitUntil(
        [&](const std::vector<peer::RelayEvent> &all) {
          for (const auto &e : all)
            if (!e.to_engine && e.plain.size() > 3 && e.plain[3] == 124 && e.data.size() == (scene_.fast ? 48u : 56u))
              return true;
          return false;
        },
        15s))
        << (scene_.fast ? "the 58-byte media keep-alive (48 behind the thread's header)"
                        : "the 66-byte control keep-alive (56 behind the thread's header)");
  }

  // The viewer stops window 0: the stop is answered with success, and the camera hears STOP_OP and
  // CLOSE_OP from the relay on the channel that carried its control request (on fast connect, the
  // media channel that carried the play request), both having passed the relay tunnel before the
  // tunnel closed.
  void StopAndExpectTheCameraTold() {
    ASSERT_TRUE(viewer_->SendStop(0));
    auto rep = viewer_->WaitMessage(peer::kMsgStopRep, 0, 10s);
    ASSERT_TRUE(rep.has_value()) << "no stop reply\n" << HostTail();
    EXPECT_FALSE(rep->failed()) << "reason " << int(rep->U8(peer::kVarFailedReason).value_or(0));

    // Messages of 3 bytes or fewer get op 0, which matches none of the ops looked for.
    auto op_of = [](const peer::Received &r) { return r.plain.size() > 3 ? r.plain[3] : 0; };
    std::optional<peer::Endpoint> carrier;
    // The first play request (fast) or control request (full handshake) gives the carrier
    // endpoint. STOP and CLOSE count only when they came from that same endpoint.
    for (const peer::Received &r : camera_->log().Snapshot()) {
      const uint8_t op = op_of(r);
      if (scene_.fast ? (op == peer::kPlayReq || op == peer::kPlayMobileReq) : op == peer::kControlReq) {
        carrier = r.from;
        break;
      }
    }
    ASSERT_TRUE(carrier.has_value()) << (scene_.fast ? "no play request" : "no control request") << " reached the camera";
    auto heard = [&](const std::vector<peer::Received> &log, uint8_t op) {
      return std::any_of(log.begin(), log.end(), [&](const peer::Received &r) { return op_of(r) == op && r.from == *carrier; });
    };
    EXPECT_TRUE(camera_->log().WaitUntil(
        [&](const std::vector<peer::Received> &log) { return heard(log, peer::kStop) && heard(log, peer::kClose); }, 10s))
        << "STOP " << heard(camera_->log().Snapshot(), peer::kStop) << ", CLOSE "
        << heard(camera_->log().Snapshot(), peer::kClose) << " on the channel of the control request\n"
        << HostTail();

    // In the relay: the tunnel that carried them closes, after both.
    auto first = [](const std::vector<peer::RelayEvent> &all, auto pred) {
      // Index of the first matching event, or all.size() when none matches; the checks below use
      // that as "not found".
      return std::find_if(all.begin(), all.end(), pred) - all.begin();
    };
    auto to_camera = [](uint8_t op) {
      return [op](const peer::RelayEvent &e) { return !e.to_engine && e.plain.size() > 3 && e.plain[3] == op; };
    };
    // Waits until a CLOSE towards the camera exists and some event with that CLOSE's crap value is
    // marked closed. Events sharing a crap value are treated as one tunnel.
    ASSERT_TRUE(relay_->WaitUntil(
        [&](const std::vector<peer::RelayEvent> &all) {
          const auto close_at = first(all, to_camera(peer::kClose));
          if (close_at == static_cast<long>(all.size())) return false;
          const unsigned crap = all[close_at].crap;
          return std::any_of(all.begin(), all.end(), [&](const peer::RelayEvent &e) { return e.closed && e.crap == crap; });
        },
        10s))
        << "the tunnel that carried the close never closed\n"
        << HostTail();
    const auto all = relay_->events();
    // Taken from a fresh snapshot. close_at needs no bound check because the wait above returned
    // only once a CLOSE existed.
    const auto stop_at = first(all, to_camera(peer::kStop));
    const auto close_at = first(all, to_camera(peer::kClose));
    ASSERT_LT(stop_at, static_cast<long>(all.size())) << "no STOP_OP in the tunnel";
    const unsigned crap = all[close_at].crap;
    EXPECT_EQ(all[stop_at].crap, crap) << "STOP_OP and CLOSE_OP in one tunnel";
    const auto closed_at =
        first(all, [&](const peer::RelayEvent &e) { return e.closed && e.crap == crap; });
    // Both indices come from one snapshot, so the order of the indices is the order the relay
    // recorded.
    EXPECT_LT(stop_at, closed_at) << "STOP_OP before the tunnel closed";
    EXPECT_LT(close_at, closed_at) << "CLOSE_OP before the tunnel closed";
  }

  // Kept from Start so the helpers can branch on fast mode.
  Scene scene_;
  bool dropping_ = false;
  // The engine's last output, for failure messages.
  std::string HostTail() const { return engine_host::Tail(host_.Output(), 4000); }

  engine_host::Child host_;
  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> server_;
  std::unique_ptr<peer::FakeRelay> service_;
  std::unique_ptr<peer::FakeRelay> relay_;
  std::unique_ptr<peer::OsrClient> viewer_;
};

// name also becomes the test-name suffix through the generator in INSTANTIATE_TEST_SUITE_P.
struct PlayCase {
  const char *name;
  Road road;
  bool fast;
};

class TunnelPlays : public TunnelEndToEnd, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(TunnelPlays, TheCameraPlaysThroughTheRelayAndHearsTheStopInIt) {
  const PlayCase &c = GetParam();
  Scene s;
  s.road = c.road;
  s.fast = c.fast;
  Start(s);
  auto reply = Play();
  ASSERT_TRUE(reply.has_value()) << "no play reply\n" << HostTail();
  ASSERT_FALSE(reply->failed()) << "reason " << int(reply->U8(peer::kVarFailedReason).value_or(0)) << "\n"
                                << HostTail();
  ExpectFixtureArrived();
  ExpectRelaySawTheHandshake();

  const auto events = relay_->events();
  const auto service_events = service_->events();
  // UDP road: the server log holds op-35 requests, the tunnel service saw nothing, and the relay
  // was first reached on 8000. Silent road: the request went through the service and the relay was
  // reached on port 9000.
  if (c.road == Road::kUdpWorks) {
    // The relay was asked for over UDP and named port 9000; the tunnel went to 8000.
    size_t asked = 0;
    for (const auto &r : server_->log().Snapshot())
      if (r.plain.size() > 3 && r.plain[3] == kRelayRequestOp) ++asked;
    EXPECT_GE(asked, 1u);
    EXPECT_TRUE(service_events.empty()) << "the tunnel service was not needed";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().at.port, 8000);
  } else {
    EXPECT_GE(peer::CountRelayOp(service_events, kRelayRequestOp, false), 1u) << "asked through the tunnel service";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().at.port, 9000) << "the relay port of the answer";
  }
  StopAndExpectTheCameraTold();
}

// Four cases: each road crossed with the full handshake and with fast connect.
INSTANTIATE_TEST_SUITE_P(Roads, TunnelPlays,
                         ::testing::Values(PlayCase{"RelayAssignedOverUdpFullHandshake", Road::kUdpWorks, false},
                                           PlayCase{"RelayAssignedOverUdpFastConnect", Road::kUdpWorks, true},
                                           PlayCase{"TunnelServiceRelayFullHandshake", Road::kUdpSilent, false},
                                           PlayCase{"TunnelServiceRelayFastConnect", Road::kUdpSilent, true}),
                         [](const ::testing::TestParamInfo<PlayCase> &i) { return std::string(i.param.name); });

TEST_F(TunnelEndToEnd, ARelayRefusingItsFirstTunnelIsReachedAgainThroughTheServer) {
  Scene s;
  s.road = Road::kUdpSilent;
  s.relay_refusals = 1;
  Start(s);
  auto reply = Play();
  ASSERT_TRUE(reply.has_value()) << HostTail();
  ASSERT_FALSE(reply->failed()) << "reason " << int(reply->U8(peer::kVarFailedReason).value_or(0)) << "\n"
                                << HostTail();
  // Exactly one refusal, then at least two relay requests through the service, showing the engine
  // asked again after the refused tunnel.
  EXPECT_EQ(relay_->refused(), 1);
  EXPECT_GE(peer::CountRelayOp(service_->events(), kRelayRequestOp, false), 2u)
      << "the relay was asked for again through the rendezvous server";
  ExpectFixtureArrived();
}

TEST_F(TunnelEndToEnd, NoRelayFailsThePlayWithReason3) {
  Scene s;
  s.road = Road::kUdpSilent;
  s.relay_named = false;
  Start(s);
  auto reply = Play();
  ASSERT_TRUE(reply.has_value()) << HostTail();
  EXPECT_TRUE(reply->failed());
  // A relay answer without a relay address yields failure reason 3, and the relay never sees a
  // tunnel.
  EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), 3);
  EXPECT_EQ(relay_->tunnels(), 0);
}

TEST_F(TunnelEndToEnd, ARelayCuttingTheStreamClosesTheWindow) {
  Scene s;
  s.road = Road::kUdpSilent;
  // The relay cuts the tunnel after 40 media frames; the window must then be reported closed
  // within 30 s.
  s.relay_cut_after = 40;
  Start(s);
  auto reply = Play();
  ASSERT_TRUE(reply.has_value()) << HostTail();
  ASSERT_FALSE(reply->failed()) << HostTail();
  auto closed = viewer_->WaitMessage(peer::kMsgWindowClosedInd, 0, 30s);
  EXPECT_TRUE(closed.has_value()) << "the window-closed notice\n" << HostTail();
}

// SD-card work on a camera only the relay reaches: the list and one recording travel the tunnel
// as robust media, the recording arrives on the media port the request names, byte for byte.
TEST_F(TunnelEndToEnd, SdCardListAndRecordingThroughTheRelay) {
  int st = 0;
  Shell("command -v ffmpeg", &st);
  ASSERT_EQ(st, 0) << "ffmpeg is needed (scripts/install-deps installs it)";
  const std::string ts_path = TempFile("recording.ts");
  // A one-second 320x240, 25 fps MPEG-2 transport stream from ffmpeg's lavfi test source serves as
  // the recording. The size check below rules out an empty or truncated file.
  Shell("ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -c:v mpeg2video -q:v 5 -f mpegts '" +
            ts_path + "'",
        &st);
  ASSERT_EQ(st, 0);
  const std::string text = ReadFile(ts_path);
  const Bytes recording(text.begin(), text.end());
  ASSERT_GT(recording.size(), 10000u);

  peer::SdCardKnobs card;
  // 2000 start times, each 60 s after the last, stored as 4 big-endian bytes: 8000 bytes in all.
  for (uint32_t i = 0; i < 2000; ++i) {  // 8,000 bytes of start times: several list blocks
    const uint32_t t = 1704110400u + 60 * i;
    for (int k = 3; k >= 0; --k) card.list.push_back(static_cast<uint8_t>(t >> (8 * k)));
  }
  // Pads to a multiple of 188: (8000 + 187) / 188 = 43, so 43 × 188 = 8084 bytes, with 84 zeros at
  // the end.
  card.list.resize((card.list.size() + 187) / 188 * 188, 0);
  card.files["20240101/120000.crf"] = recording;
  card.burst = 1;
  card.send_gap = std::chrono::microseconds(2000);
  // A copy of the padded list for the comparison once the card's copy lives in the shared
  // FakeSdCard.
  const Bytes list = card.list;
  Scene s;
  s.road = Road::kUdpWorks;
  s.card = std::make_shared<peer::FakeSdCard>(card);
  Start(s);

  // The list request is local message type 78; its replies come back as type 79.
  peer::LocalMessageWriter list_req(78);
  list_req.Add(1, 1, 0).AddText(2, kHostCamId).AddText(3, kHostPassword).Add(106, 1, 0);
  ASSERT_TRUE(viewer_->SendRaw(list_req.Finish()));
  Bytes joined;
  bool ended = false;
  // Polls up to 600 × 100 ms = 60 s. Each pass rebuilds joined from every message received so far,
  // appending TLV 103 values in arrival order, and any TLV 104 marks the end.
  for (int i = 0; i < 600 && !ended; ++i) {
    joined.clear();
    for (const auto &m : viewer_->messages()) {
      if (m.type != 79) continue;
      // Any failed type 79 reply ends the test at once with its reason.
      ASSERT_FALSE(m.failed()) << "reason " << int(m.U8(peer::kVarFailedReason).value_or(0)) << "\n" << HostTail();
      if (const peer::LocalTlv *names = m.Find(103)) joined.insert(joined.end(), names->value.begin(), names->value.end());
      if (m.Find(104) != nullptr) ended = true;
    }
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ended) << "the list never ended\n" << HostTail();
  EXPECT_EQ(joined, list) << "the list arrived whole through the relay";
  const auto cmds = s.card->commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0].op, 160);
  // The first card command is op 160, and its inner payload holds "all_file_names" from byte 16.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cmds[0].inner.data() + 16)), "all_file_names");
  EXPECT_GE(peer::CountRelayOp(relay_->events(), 160, false), 1u) << "the command passed the relay";

  peer::UdpSocket media;
  // Port 0 takes an ephemeral port, which the type 80 request then names in its field 8 as the
  // recording's destination.
  ASSERT_TRUE(media.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  const uint16_t port = media.Local().port;
  peer::LocalMessageWriter play(80);
  play.Add(1, 1, 0).AddText(2, kHostCamId).AddText(3, kHostPassword).AddText(105, "20240101/120000.crf").Add(8, 2, port);
  ASSERT_TRUE(viewer_->SendRaw(play.Finish()));
  // Type 81 is awaited as the start reply and type 84 as the end of the recording.
  auto started = viewer_->WaitMessage(81, 0, 30s);
  ASSERT_TRUE(started.has_value()) << HostTail();
  EXPECT_FALSE(started->failed());
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Collects datagrams until the recording's size is reached or 60 s pass; each receive waits at
  // most 200 ms, so the deadline is checked often.
  while (got.size() < recording.size() && std::chrono::steady_clock::now() < deadline)
    if (auto d = media.ReceiveWithin(200ms)) got.insert(got.end(), d->bytes.begin(), d->bytes.end());
  EXPECT_EQ(got.size(), recording.size()) << HostTail();
  EXPECT_TRUE(got == recording) << "the recording arrived unchanged";
  EXPECT_TRUE(viewer_->WaitMessage(84, 0, 30s).has_value()) << "the end of the recording\n" << HostTail();
  unlink(ts_path.c_str());
}

}  // namespace
