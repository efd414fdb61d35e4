// The play road through the `wsqc` host process: the engine runs as a program of its own, as it
// does beside the viewer, and every peer talks to it over the test namespace's loopback only.
// Camera "123045256" registered on server 2 five seconds ago; the local-protocol client plays it by
// ID on window 0 and keeps what arrives on the port the play reply names. tshark watches the wire,
// ffprobe reads the saved stream, ss shows the engine's sockets.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests folder of this test binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_datagram_check.h"
#include "engine_host.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "fake_relay.h"
#include "local_message.h"
#include "osr_client.h"
#include "peer_wire.h"
#include "ts_fixture.h"
#include "wsqc/engine_state.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

constexpr uint16_t kViewerPort = 6038;
constexpr uint16_t kEnginePort = 6037;
constexpr char kCamId[] = "123045256";
constexpr char kPassword[] = "1234";
constexpr uint8_t kModelId = 5;

// Local-protocol types beyond the client's own list.
constexpr uint8_t kMsgPauseReq = 5;
constexpr uint8_t kMsgPauseRep = 6;
constexpr uint8_t kMsgTimeReq = 21;
constexpr uint8_t kMsgTimeRep = 22;
constexpr uint8_t kMsgPing = 56;
constexpr uint8_t kMsgPlayMobileReq = 227;
constexpr uint8_t kMsgCloseRep = 241;
constexpr uint8_t kMsgAudioData = 144;
constexpr uint8_t kVarCameraTime = 17;
constexpr uint8_t kVarAudioData = 178;
constexpr size_t kAudioBytes = 800;
constexpr size_t kTalkBackDatagram = 808;

const Bytes kPing{0xAB, 0xCD, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00};

using engine_host::Child;
using engine_host::ReadFile;
using engine_host::Tail;
using engine_host::WaitFor;
using engine_host::WsqcPath;

// ---- processes and commands ----

std::string TempDir() {
  const char *t = getenv("OSTREL_TEST_TMP");
  std::string dir = (t != nullptr && *t != '\0') ? t : ::testing::TempDir();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string TestFile(const std::string &suffix) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  return TempDir() + "/" + name + "." + std::to_string(getpid()) + "." + suffix;
}

struct CommandResult {
  int status = -1;     // exit status, -1 when it did not run or ended by a signal
  std::string output;  // standard output and standard error
};

CommandResult RunCommand(const std::string &command) {
  CommandResult r;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return r;
}

bool ToolInstalled(const char *tool) {
  return RunCommand(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

// ---- sockets the engine holds, as ss shows them ----

// Local "address:port" of every UDP socket of the process.
std::multiset<std::string> UdpSocketsOf(pid_t pid) {
  std::multiset<std::string> out;
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  std::istringstream lines(RunCommand("ss -uanp").output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream words(line);
    std::string state, recv_q, send_q, local;
    words >> state >> recv_q >> send_q >> local;
    out.insert(local);
  }
  return out;
}

std::string JoinPorts(const std::set<uint16_t> &ports) {
  std::string out;
  for (uint16_t p : ports) out += std::to_string(p) + " ";
  return out;
}

uint16_t PortOfLocal(const std::string &local) {
  const size_t colon = local.rfind(':');
  return colon == std::string::npos ? 0 : static_cast<uint16_t>(atoi(local.c_str() + colon + 1));
}

std::string Join(const std::multiset<std::string> &s) {
  std::string out;
  for (const auto &x : s) out += x + " ";
  return out;
}

// ---- the wire, as tshark saw it ----

struct Packet {
  std::vector<uint32_t> ips;  // every IPv4 address in the frame (outer and quoted), network order
  uint32_t src = 0, dst = 0;
  uint16_t sport = 0, dport = 0;
  Bytes payload;
  std::string protocols;
  bool ipv4 = false;
  bool icmp = false;
};

Bytes FromHex(const std::string &hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// The capture on every interface of the namespace while a play runs: tshark's capture engine
// (dumpcap) writes it, tshark reads it back field by field. A probe datagram between two sockets
// of the test marks the start and the end: once the probe is in the file, so is everything that
// was sent before it.
class Capture {
 public:
  ~Capture() {
    if (probe_tx_ >= 0) close(probe_tx_);
    if (probe_rx_ >= 0) close(probe_rx_);
  }

  bool Start() {
    probe_tx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    probe_rx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(probe_rx_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(probe_rx_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      return false;
    probe_to_ = a;
    file_ = TestFile("pcapng");
    if (!dumpcap_.Spawn({"/usr/bin/env", "dumpcap", "-i", "any", "-w", file_}, {}, TestFile("dumpcap.log")))
      return false;
    return Mark("start");
  }

  // Stops the capture and reads every frame back.
  std::vector<Packet> Finish() {
    const bool ended = Mark("end");
    dumpcap_.Stop(SIGINT);
    std::vector<Packet> out;
    if (!ended) return out;
    const CommandResult r = RunCommand("tshark -r '" + file_ +
                                       "' -n -T fields -E separator=/t -e ip.src -e ip.dst -e udp.srcport"
                                       " -e udp.dstport -e udp.payload -e frame.protocols 2>/dev/null");
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      const auto f = Split(line, '\t');
      if (f.size() != 6) continue;
      Packet p;
      for (int k : {0, 1})
        for (const std::string &addr : Split(f[k], ','))
          if (!addr.empty()) p.ips.push_back(peer::Ipv4(addr.c_str()));
      p.ipv4 = !f[0].empty();
      p.src = peer::Ipv4(Split(f[0], ',')[0].c_str());
      p.dst = peer::Ipv4(Split(f[1], ',')[0].c_str());
      p.sport = static_cast<uint16_t>(atoi(Split(f[2], ',')[0].c_str()));
      p.dport = static_cast<uint16_t>(atoi(Split(f[3], ',')[0].c_str()));
      p.payload = FromHex(Split(f[4], ',')[0]);
      p.protocols = f[5];
      p.icmp = p.protocols.find("icmp") != std::string::npos;
      out.push_back(std::move(p));
    }
    return out;
  }
  std::string log() const { return Tail(dumpcap_.Output()); }

 private:
  // Sends the probe until the capture file holds it (the capture engine writes it out in batches).
  bool Mark(const std::string &what) {
    const std::string text = "ostrel capture mark: " + what;
    return WaitFor(
        [&] {
          sendto(probe_tx_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&probe_to_),
                 sizeof probe_to_);
          return ReadFile(file_).find(text) != std::string::npos;
        },
        20s);
  }

  Child dumpcap_;
  std::string file_;
  int probe_tx_ = -1, probe_rx_ = -1;
  sockaddr_in probe_to_{};
};

// A camera datagram as it travels, read back: plain, or behind the control marker on the media channel.
struct CameraDatagram {
  bool over_media = false;
  Bytes plain;
  uint8_t op() const { return plain[3]; }
};

std::optional<CameraDatagram> ReadCameraDatagram(const Bytes &wire) {
  CameraDatagram d;
  d.over_media = peer::StartsWith(wire, peer::kControlMarker);
  const size_t skip = d.over_media ? peer::kControlMarker.size() : 0;
  auto plain = peer::Unscrambled(std::span<const uint8_t>(wire.data() + skip, wire.size() - skip));
  if (!plain || plain->size() < 13) return std::nullopt;
  d.plain = std::move(*plain);
  return d;
}

std::string Describe(const Bytes &wire) {
  auto d = ReadCameraDatagram(wire);
  if (!d) return "not a camera datagram";
  return std::string(d->over_media ? "over media, " : "") + "opcode " + std::to_string(d->op()) + ", length byte " +
         std::to_string(d->plain[1]);
}

// Opcodes of the play road: the public-address probe, lookup, port information and model query,
// then everything on the camera's channels.
bool IsPlayRoadOp(uint8_t op) {
  return op == peer::kPortInfoReq || op == peer::kWanInfoReq || op == peer::kGetSettings || op == peer::kLocateReq ||
         (op >= peer::kTry && op <= peer::kGetPatrolSettings) || op == peer::kDiDetected ||
         op == peer::kCamStatusReport || op == peer::kCamStatusAck;
}

bool IsLoopback(uint32_t ip_net) { return (ntohl(ip_net) >> 24) == 127; }

// ---- the test ----

struct PlayRow {
  const char *name;
  uint8_t function_version;  // 0x11: full handshake, 0x44: fast connect
  bool robust;
  double loss;
  unsigned reorder;
  double duplication;
};

void PrintTo(const PlayRow &row, std::ostream *os) { *os << row.name; }

class WsqcHostEndToEnd : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void StartPeers(peer::CameraKnobs knobs) {
    knobs.camera_id = kCamId;
    knobs.password = kPassword;
    knobs.model_id = kModelId;
    camera_ = std::make_unique<peer::FakeCamera>(knobs);
    ASSERT_TRUE(camera_->start()) << "camera cannot bind 127.0.0.2";
    // Registered on server 2 (127.0.0.12) five seconds ago; 1 and 3 know nothing of it.
    const auto servers = peer::ThreeServers(camera_->registration(), 1, 5);
    for (int i = 0; i < 3; ++i) {
      servers_[i] = std::make_unique<peer::FakeRendezvous>(servers[i]);
      ASSERT_TRUE(servers_[i]->start()) << "server " << i + 1 << " cannot bind";
    }
  }

  void StartHost() {
    const std::string path = WsqcPath();
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << "no wsqc host at " << path << " (set OSTREL_WSQC)";
    ASSERT_TRUE(host_.Spawn(
        {path, "--viewer-port", std::to_string(kViewerPort), "--engine-port", std::to_string(kEnginePort)},
        {"OSTREL_RENDEZVOUS_1_IP=127.0.0.11", "OSTREL_RENDEZVOUS_2_IP=127.0.0.12", "OSTREL_RENDEZVOUS_3_IP=127.0.0.13"},
        TestFile("wsqc.log")));
    ASSERT_TRUE(host_.WaitOutput("wsqc: engine port 6037, viewer port 6038", 10s)) << Tail(host_.Output());
    client_ = std::make_unique<peer::OsrClient>(peer::OsrClientOptions{kViewerPort, kEnginePort});
    ASSERT_TRUE(client_->start()) << "client cannot bind 127.0.0.1:6038";
  }

  void TearDown() override {
    if (client_) client_->stop();
    if (host_.running()) {
      // A clean stop on SIGTERM: status 0 (under the sanitizers a leak or error report ends it otherwise).
      const auto st = host_.Stop(SIGTERM);
      EXPECT_TRUE(st.has_value() && WIFEXITED(*st) && WEXITSTATUS(*st) == 0)
          << "the host did not stop cleanly: " << (st ? *st : -1);
    }
    for (auto &s : servers_)
      if (s) s->stop();
    if (camera_) camera_->stop();
    if (HasFailure()) std::cerr << "---- wsqc output ----\n" << Tail(host_.Output()) << "\n";
  }

  // Plays the camera on window 0; the play reply, which must be a success.
  void PlayWindow0() {
    ASSERT_TRUE(client_->SendPlay(0, kCamId, kPassword));
    auto reply = client_->WaitPlayReply(0, 15s);
    ASSERT_TRUE(reply.has_value()) << "no play reply";
    ASSERT_FALSE(reply->failed()) << "play failed, reason " << int(reply->U8(peer::kVarFailedReason).value_or(0));
    ASSERT_GE(client_->media_port(0), 40000);
    ASSERT_LE(client_->media_port(0), 59999);
    // The window's sockets: those the camera hears the engine from that are open now.
    window_ports_.clear();
    const std::set<uint16_t> talked = PortsTheCameraHeard();
    for (const std::string &local : UdpSocketsOf(host_.pid()))
      if (talked.count(PortOfLocal(local)) != 0) window_ports_.insert(PortOfLocal(local));
    EXPECT_FALSE(window_ports_.empty()) << "no engine socket of the window talks to the camera";
  }

  // Engine ports the camera has had datagrams from. The engine's other services (lookups on the
  // servers, address probes) never talk to the camera, so these belong to the window.
  std::set<uint16_t> PortsTheCameraHeard() const {
    std::set<uint16_t> ports;
    for (const peer::Received &r : camera_->log().Snapshot())
      if (r.from.ip == htonl(INADDR_LOOPBACK)) ports.insert(r.from.port);
    return ports;
  }

  // Waits until none of `ports` is open in the engine any more.
  void ExpectEnginePortsClosed(const std::set<uint16_t> &ports, const char *when) {
    std::multiset<std::string> now;
    EXPECT_TRUE(WaitFor(
        [&] {
          now = UdpSocketsOf(host_.pid());
          return std::none_of(now.begin(), now.end(),
                              [&](const std::string &local) { return ports.count(PortOfLocal(local)) != 0; });
        },
        5s))
        << "engine sockets " << when << ": " << Join(now) << "; the window's ports: " << JoinPorts(ports);
  }

  // The whole fixture arrived on window 0's port: saved, it equals the fixture (cmp) and ffprobe
  // finds nothing wrong with it.
  void ExpectWholeFixtureSaved() {
    const Bytes fixture = peer::LoadFixture();
    ASSERT_FALSE(fixture.empty());
    ASSERT_TRUE(client_->WaitMediaBytes(0, fixture.size(), 30s))
        << client_->media_bytes(0).size() << " of " << fixture.size() << " bytes";
    const std::string saved = TestFile("ts");
    {
      const Bytes got = client_->media_bytes(0);
      std::ofstream out(saved, std::ios::binary);
      out.write(reinterpret_cast<const char *>(got.data()), static_cast<std::streamsize>(got.size()));
    }
    const CommandResult cmp = RunCommand("cmp '" + saved + "' '" + peer::FixturePath() + "'");
    EXPECT_EQ(cmp.status, 0) << cmp.output;
    ASSERT_TRUE(ToolInstalled("ffprobe")) << "ffprobe is missing (scripts/install-deps installs it)";
    const CommandResult probe = RunCommand("ffprobe -v error '" + saved + "'");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.output, "");
  }

  size_t CameraSaw(uint8_t op) const { return peer::CountOp(camera_->log().Snapshot(), op); }

  // Everything the engine sent the viewer, replies and notices at its port and the window's
  // media, left from the engine's request port 127.0.0.1:6037: the viewer takes nothing from any
  // other, so a datagram from anywhere else is one the viewer never sees.
  void ExpectEverythingFromTheEnginePort(uint8_t window) const {
    const peer::Endpoint engine = peer::Endpoint::Of("127.0.0.1", kEnginePort);
    const std::vector<peer::Endpoint> replies = client_->viewer_sources();
    const std::vector<peer::Endpoint> media = client_->media_sources(window);
    EXPECT_FALSE(replies.empty());
    EXPECT_FALSE(media.empty());
    for (const auto *from : {&replies, &media}) {
      const auto other =
          std::find_if(from->begin(), from->end(), [&](const peer::Endpoint &e) { return !(e == engine); });
      if (other == from->end()) continue;
      ADD_FAILURE() << (from == &replies ? "a reply or notice" : "media") << " from " << other->Text() << " ("
                    << std::count(from->begin(), from->end(), engine) << " of " << from->size()
                    << " from the engine's port)";
    }
  }

  // Stop on window 0: answered with 10, the camera sees STOP and CLOSE, and the window's sockets
  // are gone from the engine.
  void StopWindow0AndExpectItClosed() {
    ASSERT_TRUE(client_->SendStop(0));
    auto rep = client_->WaitMessage(peer::kMsgStopRep, 0, 5s);
    ASSERT_TRUE(rep.has_value()) << "no stop reply";
    EXPECT_FALSE(rep->failed());
    EXPECT_TRUE(camera_->log().WaitUntil(
        [](const std::vector<peer::Received> &log) {
          return peer::CountOp(log, peer::kStop) >= 1 && peer::CountOp(log, peer::kClose) >= 1;
        },
        10s))
        << "STOP " << CameraSaw(peer::kStop) << ", CLOSE " << CameraSaw(peer::kClose);
    ExpectEnginePortsClosed(window_ports_, "after the stop");
  }

  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> servers_[3];
  std::unique_ptr<peer::OsrClient> client_;
  Child host_;
  std::set<uint16_t> window_ports_;
};

// ---- play by ID, byte for byte, with the wire checked by tshark ----

class WsqcHostPlay : public WsqcHostEndToEnd, public ::testing::WithParamInterface<PlayRow> {};

bool IsPeer(uint32_t ip_net) {
  const uint32_t h = ntohl(ip_net);
  return h == 0x7F000002u || h == 0x7F00000Bu || h == 0x7F00000Cu || h == 0x7F00000Du;
}

TEST_P(WsqcHostPlay, ThePlayedStreamEqualsTheFixtureAndTheWireHoldsItsForms) {
  const PlayRow &row = GetParam();
  ASSERT_TRUE(ToolInstalled("tshark") && ToolInstalled("dumpcap"))
      << "tshark is missing (scripts/install-deps installs it)";
  peer::CameraKnobs knobs;
  knobs.function_version = row.function_version;
  knobs.robust = row.robust;
  knobs.robust_knobs.seed = 7;
  knobs.robust_knobs.loss = row.loss;
  knobs.robust_knobs.reorder_depth = row.reorder;
  knobs.robust_knobs.duplication = row.duplication;
  StartPeers(knobs);
  StartHost();
  Capture capture;
  ASSERT_TRUE(capture.Start()) << capture.log();

  PlayWindow0();
  ExpectWholeFixtureSaved();
  StopWindow0AndExpectItClosed();
  ExpectEverythingFromTheEnginePort(0);
  const uint16_t media_port = client_->media_port(0);
  const std::vector<Packet> wire = capture.Finish();
  ASSERT_FALSE(wire.empty()) << capture.log();

  const std::set<size_t> camera_forms{28, 32, 44, 56, 60, 112};
  size_t to_peers = 0, forwarded = 0, forwarded_bytes = 0, acks = 0, nacks = 0;
  std::map<std::string, int> tries;  // TRY by OSR ID and sequence
  std::map<uint8_t, int> ops;        // camera datagrams to the camera by opcode
  for (const Packet &p : wire) {
    // Nothing but IPv4 between loopback addresses.
    ASSERT_TRUE(p.ipv4) << "a frame that is not IPv4: " << p.protocols;
    for (uint32_t ip : p.ips) ASSERT_TRUE(IsLoopback(ip)) << "address " << peer::Ipv4Text(ip) << " beyond loopback";
    if (p.icmp || p.payload.empty()) continue;

    if ((p.dport == media_port || p.dport == kViewerPort) && p.dst == htonl(INADDR_LOOPBACK)) {
      // The viewer takes replies, notices and media only from the engine's request port.
      EXPECT_EQ(p.src, htonl(INADDR_LOOPBACK));
      EXPECT_EQ(p.sport, kEnginePort) << "a datagram to the viewer's port " << p.dport << " from port " << p.sport;
      if (p.dport == kViewerPort) continue;
      ++forwarded;
      forwarded_bytes += p.payload.size();
      EXPECT_LE(p.payload.size(), peer::kTsDatagram);
      EXPECT_EQ(p.payload.size() % peer::kTsPacket, 0u) << "forwarded datagram of " << p.payload.size() << " bytes";
      continue;
    }
    if (!IsPeer(p.dst) || IsPeer(p.src)) continue;
    // The engine towards the camera or a server.
    ++to_peers;
    if (peer::StartsWith(p.payload, peer::kRobustMarker)) {
      EXPECT_EQ(p.payload.size(), 32u) << "robust acknowledgement";
      if (p.payload.size() >= 32) ++((p.payload[28] & 0x80) ? acks : nacks);
      continue;
    }
    // The forms of the play road; what other services send the servers (the STUN server list,
    // push registration, tunnels) has forms of its own.
    const auto d = ReadCameraDatagram(p.payload);
    if (!d) continue;
    if (IsPlayRoadOp(d->op())) {
      // A control message over the media channel is a camera datagram behind the four-byte marker.
      const size_t camera_size = d->over_media ? p.payload.size() - peer::kControlMarker.size() : p.payload.size();
      EXPECT_EQ(camera_forms.count(camera_size), 1u)
          << "engine datagram of " << p.payload.size() << " bytes to " << peer::Ipv4Text(p.dst) << ":" << p.dport
          << ", " << Describe(p.payload);
    }
    if (p.dst != peer::Ipv4("127.0.0.2")) continue;
    ++ops[d->op()];
    if (d->op() == peer::kTry) {
      char key[32];
      snprintf(key, sizeof key, "%02x%02x%02x%02x/%u", d->plain[9], d->plain[10], d->plain[11], d->plain[12],
               d->plain[2]);
      ++tries[key];
    }
  }
  EXPECT_GT(to_peers, 0u);
  EXPECT_GE(forwarded_bytes, peer::LoadFixture().size()) << forwarded << " forwarded datagrams";
  // Each probe goes out twice.
  ASSERT_FALSE(tries.empty()) << "no TRY on the wire";
  for (const auto &[key, n] : tries) EXPECT_GE(n, 2) << "TRY " << key;
  // So do the stop and the close of a stop request.
  EXPECT_GE(ops[peer::kStop], 2) << "STOP";
  EXPECT_GE(ops[peer::kClose], 2) << "CLOSE";
  if (row.robust) {
    EXPECT_GT(acks, 0u);
    if (row.loss > 0) {
      EXPECT_GT(nacks, 0u) << "no NACK at " << row.loss * 100 << " % loss";
      EXPECT_GT(camera_->robust_stats().lost, 0u);
    }
  } else {
    EXPECT_EQ(acks + nacks, 0u);
  }
}

const PlayRow kPlayRows[] = {
    {"FullHandshakePlainTs", 0x11, false, 0.0, 0, 0.0},
    {"FastConnectRobustNoLoss", 0x44, true, 0.0, 0, 0.0},
    {"FastConnectRobustLossReorderDuplication", 0x44, true, 0.05, 8, 0.02},
};
INSTANTIATE_TEST_SUITE_P(Rows, WsqcHostPlay, ::testing::ValuesIn(kPlayRows),
                         [](const ::testing::TestParamInfo<PlayRow> &i) { return std::string(i.param.name); });

// A plain transport stream that starts the moment the camera confirms the play: the engine
// forwards it to the media port the play request named, and the reply names that same port, so the
// viewer keeps its socket and the stream arrives whole from its first datagram.
TEST_F(WsqcHostEndToEnd, APlainStreamArrivesFromItsFirstDatagramOnTheRequestedPort) {
  peer::CameraKnobs knobs;
  knobs.function_version = 0x11;
  knobs.robust = false;
  knobs.stream_delay = std::chrono::milliseconds(0);
  StartPeers(knobs);
  StartHost();
  ASSERT_TRUE(client_->SendPlay(0, kCamId, kPassword));
  const uint16_t requested = client_->requested_media_port(0);
  ASSERT_NE(requested, 0);
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value()) << "no play reply";
  ASSERT_FALSE(reply->failed()) << "play failed, reason " << int(reply->U8(peer::kVarFailedReason).value_or(0));
  EXPECT_EQ(reply->Be16(peer::kVarMediaPort).value_or(0), requested) << "the reply names the requested port";
  EXPECT_EQ(client_->media_port(0), requested);

  const Bytes fixture = peer::LoadFixture();
  ASSERT_FALSE(fixture.empty());
  ASSERT_TRUE(client_->WaitMediaBytes(0, fixture.size(), 30s))
      << client_->media_bytes(0).size() << " of " << fixture.size() << " bytes";
  const Bytes got = client_->media_bytes(0);
  size_t same = 0;
  while (same < got.size() && same < fixture.size() && got[same] == fixture[same]) ++same;
  EXPECT_EQ(same, fixture.size()) << "the stream differs from the camera's from byte " << same;
  EXPECT_EQ(got.size(), fixture.size());
}

TEST_F(WsqcHostEndToEnd, WrongPasswordFailsThePlayWithReason1) {
  StartPeers(peer::CameraKnobs{});
  StartHost();
  ASSERT_TRUE(client_->SendPlay(0, kCamId, "not-the-password"));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value()) << "no play reply";
  EXPECT_TRUE(reply->failed());
  EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), 1);
  // Nothing of the window is left in the engine.
  const std::set<uint16_t> talked = PortsTheCameraHeard();
  EXPECT_FALSE(talked.empty());
  ExpectEnginePortsClosed(talked, "after the refusal");
}

// ---- no rendezvous server answers ----

// The three servers answer nothing, in the two ways a user meets: servers that are up but never
// answer a lookup, and addresses where nothing listens at all (the engine then tries each server's
// tunnel service, and none takes the connection). Either way no server answered, and the play
// ends with reason 24. A server whose tunnel service took the connection and refused the tunnel
// did answer: that play keeps its reason 3 even though the servers after it could not be reached.
struct NoServerRow {
  const char *name;
  bool lookups_unanswered;  // the servers run, answer the address probe, never a lookup
  bool first_refuses;       // a tunnel service on server 1 takes the connection, refuses the tunnel
  uint8_t reason;
};

void PrintTo(const NoServerRow &row, std::ostream *os) { *os << row.name; }

class WsqcHostNoServer : public WsqcHostEndToEnd, public ::testing::WithParamInterface<NoServerRow> {};

TEST_P(WsqcHostNoServer, ThePlayEndsWithTheReasonOfWhatAnswered) {
  const NoServerRow &row = GetParam();
  std::unique_ptr<peer::FakeRelay> refuser;
  if (row.lookups_unanswered) {
    // They know no camera, and would not say so if they did.
    const auto knobs = peer::ThreeServers(peer::CameraRegistration{}, -1);
    for (int i = 0; i < 3; ++i) {
      peer::RendezvousKnobs k = knobs[i];
      k.lookup = peer::Answer::kSilent;
      servers_[i] = std::make_unique<peer::FakeRendezvous>(k);
      ASSERT_TRUE(servers_[i]->start()) << "server " << i + 1 << " cannot bind";
    }
  }
  if (row.first_refuses) {
    peer::RelayKnobs service;
    service.listen = {peer::Endpoint::Of("127.0.0.11", 8000)};
    service.rendezvous_service = true;
    service.refuse_tunnels = 100;
    refuser = std::make_unique<peer::FakeRelay>(service);
    ASSERT_TRUE(refuser->start()) << "the tunnel service cannot bind 127.0.0.11:8000";
  }
  StartHost();
  ASSERT_TRUE(client_->SendPlay(0, kCamId, kPassword));
  auto reply = client_->WaitPlayReply(0, 30s);
  ASSERT_TRUE(reply.has_value()) << "no play reply";
  EXPECT_TRUE(reply->failed());
  EXPECT_EQ(reply->U8(peer::kVarFailedReason).value_or(0), row.reason);
  if (refuser) {
    EXPECT_GE(refuser->refused(), 1) << "the play's tunnel reached the first server";
    refuser->stop();
  }
}

const NoServerRow kNoServerRows[] = {
    {"LookupsUnanswered", true, false, 24},
    {"NothingListensAtTheServers", false, false, 24},
    {"TheFirstServerRefusesTheTunnelAndTheOthersAreUnreachable", false, true, 3},
};
INSTANTIATE_TEST_SUITE_P(Rows, WsqcHostNoServer, ::testing::ValuesIn(kNoServerRows),
                         [](const ::testing::TestParamInfo<NoServerRow> &i) { return std::string(i.param.name); });

// ---- requests on a playing window, both login roads ----

class WsqcHostRequests : public WsqcHostEndToEnd, public ::testing::WithParamInterface<PlayRow> {};

Bytes WindowRequest(uint8_t type, uint8_t window) {
  return peer::LocalMessageWriter(type).Add(peer::kVarWindow, 1, window).Finish();
}

Bytes AudioRequest(uint8_t window, const Bytes &audio) {
  return peer::LocalMessageWriter(kMsgAudioData)
      .Add(peer::kVarWindow, 1, window)
      .AddBlock(kVarAudioData, audio)
      .Finish();
}

TEST_P(WsqcHostRequests, PlayTimeTalkBackPauseAndStop) {
  const PlayRow &row = GetParam();
  peer::CameraKnobs knobs;
  knobs.function_version = row.function_version;
  knobs.robust = row.robust;
  knobs.control_answers[peer::kPause] = 0;  // the camera never answers a pause
  StartPeers(knobs);
  StartHost();

  // Play: the model-ID notice 224 (model as its reason), then the play reply 4.
  PlayWindow0();
  {
    const auto all = client_->messages();
    auto model =
        std::find_if(all.begin(), all.end(), [](const peer::LocalMessage &m) { return m.type == peer::kMsgLocateRep; });
    auto play =
        std::find_if(all.begin(), all.end(), [](const peer::LocalMessage &m) { return m.type == peer::kMsgPlayRep; });
    ASSERT_NE(model, all.end()) << "no model-ID notice";
    EXPECT_LT(model - all.begin(), play - all.begin()) << "the model-ID notice comes before the play reply";
    EXPECT_EQ(model->U8(peer::kVarFailedReason).value_or(0), kModelId);
  }
  ASSERT_TRUE(client_->WaitMediaBytes(0, 1, 10s)) << "no media";

  // Camera time: 21 -> 128 to the camera -> 129 -> 22 with the camera's clock.
  {
    ASSERT_TRUE(client_->SendRaw(WindowRequest(kMsgTimeReq, 0)));
    auto time = client_->WaitMessage(kMsgTimeRep, 0, 5s);
    ASSERT_TRUE(time.has_value()) << "no camera-time reply";
    EXPECT_FALSE(time->failed());
    EXPECT_EQ(time->Text(kVarCameraTime).value_or(""), "15-6-30-12-34-56");
    EXPECT_GE(CameraSaw(peer::kGetCamTime), 1u);
  }

  // Talk-back: each 144 reaches the camera's media socket as 808 bytes behind 21 43 65 97, its
  // counter counted up before each send, then the audio as the viewer sent it; tshark sees them.
  ASSERT_TRUE(ToolInstalled("tshark") && ToolInstalled("dumpcap"))
      << "tshark is missing (scripts/install-deps installs it)";
  Capture capture;
  ASSERT_TRUE(capture.Start()) << capture.log();
  Bytes audio[2];
  for (int k = 0; k < 2; ++k) {
    audio[k].resize(kAudioBytes);
    for (size_t i = 0; i < kAudioBytes; ++i) audio[k][i] = static_cast<uint8_t>(i * 7 + k * 31);
    ASSERT_TRUE(client_->SendRaw(AudioRequest(0, audio[k])));
  }
  const peer::Endpoint media = camera_->knobs().media;
  auto talk_back = [&](const std::vector<peer::Received> &log) {
    std::vector<Bytes> out;
    for (const auto &r : log)
      if (r.at == media && r.raw.size() == kTalkBackDatagram) out.push_back(r.raw);
    return out;
  };
  ASSERT_TRUE(camera_->log().WaitUntil([&](const auto &log) { return talk_back(log).size() >= 2; }, 5s))
      << talk_back(camera_->log().Snapshot()).size() << " talk-back datagrams";
  const auto sent = talk_back(camera_->log().Snapshot());
  ASSERT_EQ(sent.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const Bytes &d = sent[k];
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0x21, 0x43, 0x65, 0x97}));
    uint32_t counter;
    memcpy(&counter, d.data() + 4, 4);
    EXPECT_EQ(counter, static_cast<uint32_t>(k + 1));
    EXPECT_EQ(Bytes(d.begin() + 8, d.end()), audio[k]) << "talk-back " << k;
  }
  {
    const std::vector<Packet> wire = capture.Finish();
    size_t on_wire = 0;
    for (const Packet &p : wire)
      if (!p.icmp && p.dst == media.ip && p.dport == media.port && p.payload.size() == kTalkBackDatagram) ++on_wire;
    EXPECT_EQ(on_wire, 2u) << "808-byte talk-back datagrams on the wire";
  }

  // Pause with the camera silent: answered at once all the same; the camera was asked.
  ASSERT_TRUE(client_->SendRaw(WindowRequest(kMsgPauseReq, 0)));
  auto pause = client_->WaitMessage(kMsgPauseRep, 0, 5s);
  ASSERT_TRUE(pause.has_value()) << "no pause reply";
  EXPECT_FALSE(pause->failed());
  EXPECT_TRUE(camera_->log().WaitUntil([](const auto &log) { return peer::CountOp(log, peer::kPause) >= 1; }, 5s));

  StopWindow0AndExpectItClosed();
  // The model-ID notice, the play, time, pause and stop replies and the stream alike.
  ExpectEverythingFromTheEnginePort(0);
}

const PlayRow kRequestRows[] = {
    {"FullHandshake", 0x11, false, 0.0, 0, 0.0},
    // The camera answers 128 over the media channel with 129.
    {"FastConnect", 0x44, true, 0.0, 0, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Rows, WsqcHostRequests, ::testing::ValuesIn(kRequestRows),
                         [](const ::testing::TestParamInfo<PlayRow> &i) { return std::string(i.param.name); });

// The mobile play (227) naming the mobile stream (variable 209 = 1): the same road with the
// camera asked for its mobile stream (113 instead of 110), answered with the model-ID notice 224
// and the play reply 4, then the stream.
class WsqcHostMobilePlay : public WsqcHostEndToEnd, public ::testing::WithParamInterface<PlayRow> {};

TEST_P(WsqcHostMobilePlay, MobilePlayAsksTheCameraForItsMobileStream) {
  const PlayRow &row = GetParam();
  peer::CameraKnobs knobs;
  knobs.function_version = row.function_version;
  knobs.robust = row.robust;
  StartPeers(knobs);
  StartHost();
  ASSERT_TRUE(client_->SendRaw(peer::LocalMessageWriter(kMsgPlayMobileReq)
                                   .Add(peer::kVarWindow, 1, 0)
                                   .AddText(peer::kVarCamId, kCamId)
                                   .AddText(peer::kVarPassword, kPassword)
                                   .Add(peer::kVarPlayMobile, 1, 1)
                                   .Add(peer::kVarMediaPort, 2, 45678)
                                   .Finish()));
  auto reply = client_->WaitPlayReply(0, 15s);
  ASSERT_TRUE(reply.has_value()) << "no play reply";
  ASSERT_FALSE(reply->failed()) << "play failed, reason " << int(reply->U8(peer::kVarFailedReason).value_or(0));
  const auto all = client_->messages();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const peer::LocalMessage &m) { return m.type == peer::kMsgLocateRep; }))
      << "no model-ID notice";
  EXPECT_GE(CameraSaw(peer::kPlayMobileReq), 1u);
  EXPECT_EQ(CameraSaw(peer::kPlayReq), 0u);
  ASSERT_TRUE(client_->WaitMediaBytes(0, 1, 10s)) << "no media";
  ASSERT_TRUE(client_->SendStop(0));
  EXPECT_TRUE(client_->WaitMessage(peer::kMsgStopRep, 0, 5s).has_value()) << "no stop reply";
}

INSTANTIATE_TEST_SUITE_P(Rows, WsqcHostMobilePlay, ::testing::ValuesIn(kRequestRows),
                         [](const ::testing::TestParamInfo<PlayRow> &i) { return std::string(i.param.name); });

// A camera that never answers the time query: after its resends the viewer gets a failed 22 on
// either road. A fast-connect window then plays on; on the full handshake a control channel that
// stopped answering ends the window, which the viewer is told after its 22.
class WsqcHostTimeOut : public WsqcHostEndToEnd, public ::testing::WithParamInterface<PlayRow> {};

TEST_P(WsqcHostTimeOut, AnUnansweredTimeRequestIsAnsweredFailed) {
  const PlayRow &row = GetParam();
  const bool fast_connect = row.function_version == 0x44;
  peer::CameraKnobs knobs;
  knobs.function_version = row.function_version;
  knobs.robust = row.robust;
  knobs.control_answers[peer::kGetCamTime] = 0;
  StartPeers(knobs);
  StartHost();
  PlayWindow0();
  ASSERT_TRUE(client_->WaitMediaBytes(0, 1, 10s)) << "no media";

  ASSERT_TRUE(client_->SendRaw(WindowRequest(kMsgTimeReq, 0)));
  auto time = client_->WaitMessage(kMsgTimeRep, 0, 15s);
  ASSERT_TRUE(time.has_value()) << "no camera-time reply";
  EXPECT_TRUE(time->failed());
  EXPECT_FALSE(time->Text(kVarCameraTime).has_value());
  EXPECT_GE(CameraSaw(peer::kGetCamTime), 2u) << "the request was resent";

  if (!fast_connect) {
    auto closed = client_->WaitMessage(peer::kMsgWindowClosedInd, 0, 5s);
    ASSERT_TRUE(closed.has_value()) << "no window-closed notice";
    const auto all = client_->messages();
    auto pos = [&](uint8_t type) {
      return std::find_if(all.begin(), all.end(), [&](const peer::LocalMessage &m) { return m.type == type; });
    };
    EXPECT_LT(pos(kMsgTimeRep) - all.begin(), pos(peer::kMsgWindowClosedInd) - all.begin())
        << "the 22 comes before the window-closed notice";
    ExpectEnginePortsClosed(window_ports_, "after the control channel's time-out");
    return;
  }
  // The window lives on: once the camera answers again, so does the next request.
  knobs = camera_->knobs();
  knobs.control_answers[peer::kGetCamTime] = peer::kGetCamTimeResp;
  camera_->set_knobs(knobs);
  ASSERT_TRUE(client_->SendRaw(WindowRequest(kMsgTimeReq, 0)));
  std::vector<peer::LocalMessage> replies;
  ASSERT_TRUE(WaitFor(
      [&] {
        replies.clear();
        for (const peer::LocalMessage &m : client_->messages())
          if (m.type == kMsgTimeRep) replies.push_back(m);
        return replies.size() >= 2;
      },
      5s))
      << "no second camera-time reply";
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[1].failed());
  EXPECT_EQ(replies[1].Text(kVarCameraTime).value_or(""), "15-6-30-12-34-56");
  StopWindow0AndExpectItClosed();
}

INSTANTIATE_TEST_SUITE_P(Rows, WsqcHostTimeOut, ::testing::ValuesIn(kRequestRows),
                         [](const ::testing::TestParamInfo<PlayRow> &i) { return std::string(i.param.name); });

// ---- close and strangers ----

TEST_F(WsqcHostEndToEnd, CloseWhilePlayingIsAnsweredAndTheHostExits240) {
  StartPeers(peer::CameraKnobs{});
  StartHost();
  PlayWindow0();
  ASSERT_TRUE(client_->WaitMediaBytes(0, 1, 10s)) << "no media";
  ASSERT_TRUE(client_->SendClose());
  auto rep = client_->WaitMessage(kMsgCloseRep, std::nullopt, 5s);
  ASSERT_TRUE(rep.has_value()) << "no close reply";
  EXPECT_FALSE(rep->failed());
  const auto st = host_.WaitExit(10s);
  ASSERT_TRUE(st.has_value()) << "the host did not end";
  ASSERT_TRUE(WIFEXITED(*st)) << "the host ended by signal " << (WIFSIGNALED(*st) ? WTERMSIG(*st) : 0);
  EXPECT_EQ(WEXITSTATUS(*st), 240);
  EXPECT_NE(host_.Output().find("wsqc: stopped at the viewer's request"), std::string::npos);
}

int BoundUdp(const char *ip, uint16_t port = 0) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendUdp(int fd, const char *ip, uint16_t port, const Bytes &d) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, ip, &to.sin_addr);
  return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
         static_cast<ssize_t>(d.size());
}

std::optional<std::pair<Bytes, sockaddr_in>> ReceiveUdp(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return std::nullopt;
  Bytes buf(2048);
  sockaddr_in from{};
  socklen_t n = sizeof from;
  const ssize_t r = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &n);
  if (r < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(r));
  return std::make_pair(buf, from);
}

// Only the viewer's socket drives the engine: a request from another address of the namespace, or
// from another socket on loopback (any local process can send from 127.0.0.1), gets nothing.
TEST_F(WsqcHostEndToEnd, ARequestFromAnySocketButTheViewersGetsNothing) {
  StartHost();
  // A second address of the namespace, on a veth pair of its own; gone again after the test, so
  // that the pair's own frames reach no later capture of this process.
  struct PairGone {
    ~PairGone() { RunCommand("ip link del vstr0 2>/dev/null"); }
  } pair_gone;
  const CommandResult add = RunCommand(
      "ip link add vstr0 type veth peer name vstr1 && ip addr add 10.9.0.1/24 dev vstr0 && "
      "ip addr add 10.9.0.2/24 dev vstr1 && ip link set vstr0 up && ip link set vstr1 up");
  ASSERT_EQ(add.status, 0) << add.output;
  int stranger = BoundUdp("10.9.0.1");
  ASSERT_GT(stranger, 0);
  // The way from that address to 127.0.0.1 is open: a socket of the test's own hears it.
  {
    int probe = BoundUdp("127.0.0.1");
    ASSERT_GT(probe, 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &n);
    ASSERT_TRUE(SendUdp(stranger, "127.0.0.1", ntohs(a.sin_port), kPing));
    auto got = ReceiveUdp(probe, 2000);
    ASSERT_TRUE(got.has_value()) << "10.9.0.1 cannot reach 127.0.0.1 in this namespace";
    EXPECT_EQ(got->second.sin_addr.s_addr, peer::Ipv4("10.9.0.1"));
    close(probe);
  }

  // Neighbours on loopback: another socket on 127.0.0.1 and one on 127.0.0.2.
  const int neighbour = BoundUdp("127.0.0.1");
  const int other_loopback = BoundUdp("127.0.0.2");
  ASSERT_GT(neighbour, 0);
  ASSERT_GT(other_loopback, 0);

  // Pings from the stranger, to 127.0.0.1 and to its own address, and from the neighbours, then
  // one from the viewer.
  ASSERT_TRUE(SendUdp(stranger, "127.0.0.1", kEnginePort, kPing));
  ASSERT_TRUE(SendUdp(stranger, "10.9.0.1", kEnginePort, kPing));
  ASSERT_TRUE(SendUdp(neighbour, "127.0.0.1", kEnginePort, kPing));
  ASSERT_TRUE(SendUdp(other_loopback, "127.0.0.1", kEnginePort, kPing));
  ASSERT_TRUE(client_->SendRaw(kPing));
  auto pong = client_->WaitMessage(kMsgPing, std::nullopt, 5s);
  ASSERT_TRUE(pong.has_value()) << "the engine does not answer the viewer's ping";
  // The engine takes requests in order: by the viewer's answer the others had been dealt with.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ReceiveUdp(stranger, 0).has_value()) << "the stranger got an answer";
  EXPECT_FALSE(ReceiveUdp(neighbour, 0).has_value()) << "the neighbour on 127.0.0.1 got an answer";
  EXPECT_FALSE(ReceiveUdp(other_loopback, 0).has_value()) << "the neighbour on 127.0.0.2 got an answer";
  size_t pongs = 0;
  for (const auto &m : client_->messages()) pongs += m.type == kMsgPing;
  EXPECT_EQ(pongs, 1u);
  sockaddr_in neighbour_at{};
  socklen_t neighbour_len = sizeof neighbour_at;
  getsockname(neighbour, reinterpret_cast<sockaddr *>(&neighbour_at), &neighbour_len);
  const std::string logged = "request from 127.0.0.1:" + std::to_string(ntohs(neighbour_at.sin_port)) + " dropped";
  EXPECT_TRUE(host_.WaitOutput(logged, 2s)) << "no line \"" << logged << "\"";
  close(stranger);
  close(neighbour);
  close(other_loopback);

  // ss: the request listener is on 127.0.0.1 and nowhere else.
  std::vector<std::string> listeners;
  for (const std::string &local : UdpSocketsOf(host_.pid()))
    if (local.size() > 5 && local.substr(local.size() - 5) == ":6037") listeners.push_back(local);
  ASSERT_EQ(listeners.size(), 1u) << Join(UdpSocketsOf(host_.pid()));
  EXPECT_EQ(listeners[0], "127.0.0.1:6037");
}

// The ping from the shell, as a person checking the engine by hand would send it: socat sends the
// nine bytes (xxd writes them) from the viewer's port, the only one the engine takes requests from,
// and prints the answer, which comes back to that port from the engine's (socat's connected
// socket takes nothing else). socat ends once the answer's 15 bytes are in (readbytes), not after
// a fixed wait of its own; an answer that is longer shows as the bytes after the fifteenth
// missing, one that is shorter as socat waiting out its -t.
TEST_F(WsqcHostEndToEnd, APingFromSocatIsAnsweredWithTheGoldenBytes) {
  ASSERT_TRUE(ToolInstalled("socat") && ToolInstalled("xxd")) << "socat or xxd is missing (scripts/install-deps)";
  StartHost();
  client_->stop();  // socat is the viewer here: the port is its
  const CommandResult r = RunCommand(
      "echo abcd00050138fe0100 | xxd -r -p | timeout 10 socat -t 5 - UDP:127.0.0.1:" +
      std::to_string(kEnginePort) + ",bind=127.0.0.1:" + std::to_string(kViewerPort) + ",readbytes=15 | xxd -p");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "abcd000b0138010100090100fe0100\n");
}

// The local protocol on the wire: a ping (9 bytes) answered by 15, a pause naming window 9 (12
// bytes) refused by the 18-byte failed reply with reason 3, each exactly as the viewer reads it.
TEST_F(WsqcHostEndToEnd, LocalProtocolDatagramsOnTheWire) {
  ASSERT_TRUE(ToolInstalled("tshark") && ToolInstalled("dumpcap"))
      << "tshark is missing (scripts/install-deps installs it)";
  StartHost();
  Capture capture;
  ASSERT_TRUE(capture.Start()) << capture.log();
  const Bytes pause9{0xAB, 0xCD, 0x00, 0x08, 0x01, kMsgPauseReq, 0x01, 0x01, 0x09, 0xFE, 0x01, 0x00};
  ASSERT_TRUE(client_->SendRaw(kPing));
  ASSERT_TRUE(client_->WaitMessage(kMsgPing, std::nullopt, 5s).has_value()) << "no ping reply";
  ASSERT_TRUE(client_->SendRaw(pause9));
  auto refused = client_->WaitMessage(kMsgPauseRep, 9, 5s);
  ASSERT_TRUE(refused.has_value()) << "no pause reply";
  EXPECT_TRUE(refused->failed());
  const std::vector<Packet> wire = capture.Finish();
  ASSERT_FALSE(wire.empty()) << capture.log();

  std::vector<Bytes> requests, replies;
  for (const Packet &p : wire) {
    if (p.icmp) continue;
    if (p.sport == kViewerPort && p.dport == kEnginePort) requests.push_back(p.payload);
    if (p.sport == kEnginePort && p.dport == kViewerPort) replies.push_back(p.payload);
  }
  EXPECT_EQ(requests, (std::vector<Bytes>{kPing, pause9}));
  EXPECT_EQ(replies, (std::vector<Bytes>{
                         {0xAB, 0xCD, 0x00, 0x0B, 0x01, 0x38, 0x01, 0x01, 0x00, 0x09, 0x01, 0x00, 0xFE, 0x01, 0x00},
                         {0xAB, 0xCD, 0x00, 0x0E, 0x01, kMsgPauseRep, 0x01, 0x01, 0x09, 0x09, 0x01, 0x01, 0x0A, 0x01,
                          0x03, 0xFE, 0x01, 0x00},
                     }));
}

}  // namespace
