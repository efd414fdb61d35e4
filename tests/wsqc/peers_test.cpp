// The test peers themselves: the fake camera, the fake rendezvous servers, the local-protocol client,
// the robust sender and their codecs, driven over loopback with the peers' own codec (never the
// engine's), so that a fault found later in an end-to-end run is known to be the engine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "engine_datagram_check.h"
#include "fake_camera.h"
#include "fake_rendezvous.h"
#include "fake_sd_card.h"
#include "live_stream.h"
#include "local_message.h"
#include "osr_client.h"
#include "peer_md5.h"
#include "peer_wire.h"
#include "robust_sender.h"
#include "ts_fixture.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;
using peer::Endpoint;

// Default wait for one datagram. Tests that expect silence pass a much shorter timeout (200 ms),
// so a passing run does not sit out the whole two seconds.
constexpr auto kWait = 2000ms;

// Writes two lowercase digits per byte, high nibble first, so byte 0x3C becomes "3c"; an empty
// span gives an empty string. This lets digests be compared with the text form of the test table.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Plays the engine's part: one socket on 127.0.0.1, plain datagrams scrambled on the way out and
// answers unscrambled on the way in.
class EngineSide {
 public:
  // Port 0 lets the system choose a free port, which local() then reports. EXPECT is used because
  // a constructor cannot return out of the test; a failed bind shows up later as receive failures.
  explicit EngineSide(uint16_t port = 0) { EXPECT_TRUE(socket_.Bind(Endpoint::Of("127.0.0.1", port))); }

  // ASSERT inside a void helper only returns from the helper. The calling test keeps running after
  // a failed send unless it checks for fatal failures itself.
  void SendPlain(Bytes plain, Endpoint to) { ASSERT_TRUE(socket_.SendTo(peer::Scrambled(std::move(plain)), to)); }

  void SendMediaControl(Bytes inner, Endpoint to) {
    // The inner datagram is scrambled first and the control marker is put in front afterwards. The
    // marker therefore travels unscrambled, which is what lets MediaControlAnswer tell control
    // from media before unscrambling anything.
    Bytes wire = peer::Scrambled(std::move(inner));
    wire.insert(wire.begin(), peer::kControlMarker.begin(), peer::kControlMarker.end());
    ASSERT_TRUE(socket_.SendTo(wire, to));
  }

  // Returns the datagram as it arrived, still scrambled and with its sender. Tests use it for
  // media, for faulty answers whose exact length or source is checked, and for local-protocol
  // messages, which are not scrambled.
  std::optional<peer::Datagram> Raw(std::chrono::milliseconds timeout = kWait) { return socket_.ReceiveWithin(timeout); }

  // The next answer, unscrambled; nullopt on silence or a bad checksum.
  std::optional<Bytes> Answer(std::chrono::milliseconds timeout = kWait) {
    auto d = socket_.ReceiveWithin(timeout);
    if (!d) return std::nullopt;
    // Set only when a datagram arrived. After a timeout, last_from() still names the sender of the
    // previous answer.
    last_from_ = d->from;
    return peer::Unscrambled(d->bytes);
  }

  // The next control message over media, inner datagram unscrambled.
  std::optional<Bytes> MediaControlAnswer(std::chrono::milliseconds timeout = kWait) {
    auto d = socket_.ReceiveWithin(timeout);
    // A datagram without the marker is read and dropped here and the call returns nullopt at once.
    // Media arriving during the wait is therefore lost, and the call does not go on waiting for
    // the control message.
    if (!d || !peer::StartsWith(d->bytes, peer::kControlMarker)) return std::nullopt;
    last_from_ = d->from;
    // Skips the first four bytes, the marker as this code takes it, and unscrambles the inner
    // datagram after them.
    return peer::Unscrambled(std::span(d->bytes).subspan(4));
  }

  // Updated by Answer and MediaControlAnswer only; Raw leaves it untouched.
  Endpoint last_from() const { return last_from_; }
  Endpoint local() const { return socket_.Local(); }
  peer::UdpSocket &socket() { return socket_; }

 private:
  peer::UdpSocket socket_;
  Endpoint last_from_;
};

// A plain camera datagram as the engine builds it.
Bytes EngineDatagram(uint8_t op, uint8_t seq, const std::array<uint8_t, 4> &osr, size_t length = 0,
                     const std::array<uint8_t, 4> &second = {}) {
  // Fills every header field the engine sets and leaves the payload empty. length and second stay
  // at 0 and all-zero unless a test passes them, as the keep-alive and control tests do with 44 or
  // 56 and kOsr.
  peer::Header h;
  h.key = 0x5A;
  h.seq = seq;
  h.op = op;
  h.sender = peer::kSenderEngine;
  // The optional is dereferenced directly, so this fixed camera ID must always parse.
  h.cam_id = *peer::CameraIdToBytes("123045256");
  h.osr_id = osr;
  h.second_osr_id = second;
  return peer::Build(h, {}, length);
}

// OSR ID of the main exchange in most tests. FaultsCanBeAimedAtOneExchange and the live test use
// other IDs to tell exchanges apart.
constexpr std::array<uint8_t, 4> kOsr{0x11, 0x22, 0x33, 0x44};

// The camera's login digest written into a play request, as the engine does once it knows it.
void SignPlay(Bytes &play, const peer::CameraKnobs &knobs) {
  // Uses the challenge the camera was configured with rather than one read from a login exchange.
  // This lets fast-connect tests go straight from the probe to the play request.
  const auto digest = peer::LoginDigest(knobs.password, knobs.challenge);
  // The 16 digest bytes go to offsets 13 to 28, so play must be at least 29 bytes long.
  std::copy(digest.begin(), digest.end(), play.begin() + 13);
}

// Takes in the whole of a plain (not robust) stream of `size` bytes.
void DrainPlainStream(EngineSide &engine, size_t size) {
  // Counts bytes, not datagrams, and stops as soon as size is reached. Anything sent beyond size
  // stays queued on the socket for the next read.
  size_t media = 0;
  while (media < size) {
    auto d = engine.Raw();
    // A timeout fails inside the helper only. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
    // that the test stops as well.
    ASSERT_TRUE(d);
    media += d->bytes.size();
  }
}

// ---------------------------------------------------------------------------------------------
// Message digest.

TEST(PeerMd5, MatchesTheRfcTestSuite) {
  // Known input/digest pairs, compared in hex text form.
  const std::pair<std::string, std::string> rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[text, digest] : rows) {
    const Bytes message(text.begin(), text.end());
    // The input is streamed on failure so the failing row can be identified.
    EXPECT_EQ(Hex(peer::Md5(message)), digest) << '"' << text << '"';
  }
}

TEST(PeerMd5, LoginDigestIsPasswordThenChallenge) {
  // Fills the challenge with 0xF0 to 0xFF. The expected digest is MD5 over the password bytes
  // followed directly by the challenge, with no separator or terminator: "pw" plus 16 bytes makes
  // an 18-byte input.
  std::array<uint8_t, 16> challenge{};
  for (size_t i = 0; i < 16; ++i) challenge[i] = static_cast<uint8_t>(0xF0 + i);
  Bytes joined{'p', 'w'};
  joined.insert(joined.end(), challenge.begin(), challenge.end());
  EXPECT_EQ(peer::LoginDigest("pw", challenge), peer::Md5(joined));
  // An empty password hashes the challenge alone.
  EXPECT_EQ(peer::LoginDigest("", challenge), peer::Md5(challenge));
}

// ---------------------------------------------------------------------------------------------
// Unnamed-byte check.

TEST(PeerUnnamedBytes, FlagsStaleBytesAndPassesCleanDatagrams) {
  // Each row is an engine datagram, the byte to overwrite, and whether the check must then report
  // a problem.
  struct Row {
    const char *name;
    Bytes plain;
    // Index 0 doubles as "clean", since no row needs byte 0 changed.
    size_t poke;  // byte set to 0x5A; 0 leaves the datagram clean
    bool flagged;
  };
  // Rows come in pairs: the last byte an op's layout names stays unflagged, and the byte after it
  // is flagged. For example, the login digest fills bytes 13 to 28, so 28 passes and 29 is
  // flagged.
  const Row rows[] = {
      {"try clean", EngineDatagram(peer::kTry, 1, kOsr), 0, false},
      {"try byte 20", EngineDatagram(peer::kTry, 1, kOsr), 20, true},
      {"digest in 13-28", EngineDatagram(peer::kLoginDigest, 1, kOsr), 28, false},
      {"digest byte 29", EngineDatagram(peer::kLoginDigest, 1, kOsr), 29, true},
      {"play 0x99 at 29", EngineDatagram(peer::kPlayReq, 1, kOsr), 29, false},
      {"keep-alive second osr", EngineDatagram(peer::kKeepAlive, 1, kOsr), 16, false},
      {"keep-alive byte 17", EngineDatagram(peer::kKeepAlive, 1, kOsr), 17, true},
      {"motor options", EngineDatagram(peer::kMotorControl, 1, kOsr), 21, false},
      {"motor byte 22", EngineDatagram(peer::kMotorControl, 1, kOsr), 22, true},
      {"port info version", peer::EnginePortInfoRequest({1, 2, 3}, 1, kOsr), 38, false},
      {"port info byte 22", peer::EnginePortInfoRequest({1, 2, 3}, 1, kOsr), 22, true},
      {"lookup group", peer::EngineLocateRequest({1, 2, 3}, 1), 32, false},
      {"lookup byte 12", peer::EngineLocateRequest({1, 2, 3}, 1), 12, true},
      {"wan probe byte 6", peer::EngineWanInfoRequest(1), 6, true},
  };
  for (const Row &row : rows) {
    Bytes d = row.plain;
    // Writes 0x5A into the chosen byte, which makes it nonzero where the template had zero.
    if (row.poke != 0) d[row.poke] = 0x5A;
    EXPECT_EQ(peer::UnnamedByteProblem(d).has_value(), row.flagged) << row.name;
  }
  // Op 250 has no layout known to the check.
  EXPECT_FALSE(peer::UnnamedBytesKnown(250));

  // A robust NACK-sized datagram: the marker first, then bytes 11 and 22 set. The check accepts it
  // with those two bytes set, and flags it once byte 5 is also set.
  Bytes nack(32, 0);
  std::copy(peer::kRobustMarker.begin(), peer::kRobustMarker.end(), nack.begin());
  nack[11] = 1;
  nack[22] = 2;
  EXPECT_FALSE(peer::RobustUnnamedByteProblem(nack).has_value());
  nack[5] = 1;
  EXPECT_TRUE(peer::RobustUnnamedByteProblem(nack).has_value());
}

// ---------------------------------------------------------------------------------------------
// Local protocol writer and reader.

TEST(PeerLocalMessage, PlayRequestFollowsTheViewersWriter) {
  // The built request is compared byte for byte with a hand-assembled one: magic, a two-byte
  // length, a 1, the message type, then tag/length/value blocks ending with tag 0xFE.
  const Bytes d = peer::PlayRequest(2, "123045256", "", 0xA1B2);
  uint8_t port_bytes[2];
  const uint16_t port = 0xA1B2;
  // The port is written in the host's byte order, unlike the big-endian port the reply carries.
  std::memcpy(port_bytes, &port, 2);  // host order, as the viewer writes it
  Bytes want{0xAB, 0xCD, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x02, 0x02, 0x0A};
  // Tag 2 with length 10 carries the nine-digit ID and its terminating NUL.
  want.insert(want.end(), {'1', '2', '3', '0', '4', '5', '2', '5', '6', 0x00});
  want.insert(want.end(), {0x03, 0x01, 0x00});  // an empty password is a lone NUL
  want.insert(want.end(), {0xD1, 0x01, 0x00});  // 209 = 0
  want.insert(want.end(), {0x08, 0x02, port_bytes[0], port_bytes[1]});
  want.insert(want.end(), {0xFE, 0x01, 0x00});
  // Only the low length byte is set because the message is short. There are 34 bytes in total, so
  // want[3] = 30 and want[2] stays 0.
  want[3] = static_cast<uint8_t>(want.size() - 4);
  EXPECT_EQ(d, want);
  // The close request carries no blocks before its closing one.
  EXPECT_EQ(peer::CloseRequest(), (Bytes{0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF0, 0xFE, 0x00, 0x00}));

  // Talk-back audio announced by the low byte of 800.
  const Bytes audio(800, 0x33);
  // A value longer than 255 bytes cannot fit a one-byte length, so only the low byte of the length
  // is written. 800 is 0x320, which gives 0x20 in byte 7, after tag 178 in byte 6.
  const Bytes with_audio = peer::LocalMessageWriter(144).AddBlock(178, audio).Finish();
  EXPECT_EQ(with_audio[6], 178);
  EXPECT_EQ(with_audio[7], 0x20);
}

TEST(PeerLocalMessage, ReadsRepliesAndRefusesWhatDoesNotFit) {
  // A play reply: window, model, result, a text marked 8 that is longer than 7, a big-endian port,
  // a block announced by NEXT_TLV_LEN, the end.
  Bytes d{0xAB, 0xCD, 0, 0, 1, peer::kMsgPlayRep, 1, 1, 3, 40, 1, 9, 9, 1, 0};
  const std::string text = "15-6-30-12-34-56";
  // Tag 195 claims 8 bytes but holds 16 characters and a NUL. Text() returning the whole string
  // shows the reader reads text up to the NUL rather than trusting the length.
  d.insert(d.end(), {195, 8});
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0);
  d.insert(d.end(), {8, 2, 0xC3, 0x51});
  // Tag 102 gives 0x012C = 300 big-endian for the next block. Tag 215 then carries only the low
  // byte 0x2C, yet Find(215) must still see all 300 bytes.
  d.insert(d.end(), {102, 2, 0x01, 0x2C, 215, 0x2C});
  d.insert(d.end(), 300, 0x77);
  d.insert(d.end(), {0xFE, 1, 0});
  // The total is 347 bytes, which exceeds 255, so both length bytes are needed: 347 - 4 = 343 =
  // 0x157, giving d[2] = 1 and d[3] = 0x57.
  d[2] = static_cast<uint8_t>((d.size() - 4) >> 8);
  d[3] = static_cast<uint8_t>(d.size() - 4);
  auto m = peer::ParseLocalMessage(d);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, peer::kMsgPlayRep);
  EXPECT_EQ(m->window(), 3);
  EXPECT_FALSE(m->failed());
  EXPECT_EQ(m->Text(195), text);
  EXPECT_EQ(m->Be16(peer::kVarMediaPort), 0xC351);
  ASSERT_NE(m->Find(215), nullptr);
  EXPECT_EQ(m->Find(215)->value.size(), 300u);

  struct Bad {
    const char *name;
    Bytes bytes;
  };
  // Each message breaks one rule: magic, a length longer than the datagram, a last block that is
  // not 0xFE, a block longer than what remains, or a text with no NUL. Each must be refused.
  const Bad bad[] = {
      {"wrong magic", {0xAB, 0xCE, 0, 5, 1, 4, 0xFE, 1, 0}},
      {"length past the end", {0xAB, 0xCD, 0, 9, 1, 4, 0xFE, 1, 0}},
      {"no closing tlv", {0xAB, 0xCD, 0, 5, 1, 4, 1, 1, 0}},
      {"tlv past the end", {0xAB, 0xCD, 0, 7, 1, 4, 1, 9, 0, 0xFE, 1}},
      {"text without nul", {0xAB, 0xCD, 0, 7, 1, 4, 2, 8, 'a', 'b', 'c'}},
  };
  for (const Bad &b : bad) EXPECT_FALSE(peer::ParseLocalMessage(b.bytes)) << b.name;
}

// ---------------------------------------------------------------------------------------------
// Fake rendezvous servers.

peer::CameraRegistration Registration() {
  peer::CameraRegistration r;
  r.cam_id = *peer::CameraIdToBytes("123045256");
  r.lan = Endpoint::Of("127.0.0.2", 20000);
  r.wan = Endpoint::Of("127.0.0.2", 20000);
  r.nat_type = 3;
  r.function_version = 0x44;
  r.model_id = 25;
  return r;
}

TEST(PeerRendezvous, AnswersTheProbeWithItsSequenceAndTheSourceItSaw) {
  // Builds the knobs of three servers from one registration and runs the second of them.
  auto servers = peer::ThreeServers(Registration(), 1);
  peer::FakeRendezvous server(servers[1]);
  ASSERT_TRUE(server.start());
  EngineSide engine;
  // Four ports of the same address. The sequence is the low byte of the port, so 27540 = 0x6B94
  // sends 0x94 and 123 sends 123; each answer must echo its own sequence.
  for (uint16_t port : {27540, 123, 161, 53}) {
    const uint8_t seq = static_cast<uint8_t>(port);
    engine.SendPlain(peer::EngineWanInfoRequest(seq), Endpoint::Of("127.0.0.12", port));
    auto a = engine.Answer();
    ASSERT_TRUE(a) << port;
    EXPECT_EQ(a->size(), 28u);
    EXPECT_EQ((*a)[2], seq);
    EXPECT_EQ((*a)[3], peer::kWanInfoResp);
    EXPECT_EQ((*a)[5], peer::kSenderServer);
    // The answer reports the source the server saw, which is the engine socket's own address and
    // port.
    EXPECT_EQ(peer::GetIp(*a, 6), peer::Ipv4("127.0.0.1"));
    EXPECT_EQ(peer::GetBe16(*a, 10), engine.local().port);
    // Each answer must come from the very address and port it was sent to.
    EXPECT_EQ(engine.last_from(), Endpoint::Of("127.0.0.12", port));
  }
  // The server's log is filled on its own thread, so the test waits for all four probes instead of
  // reading it at once.
  EXPECT_TRUE(server.log().WaitUntil([](const auto &log) { return log.size() == 4; }, kWait));
  server.stop();
}

TEST(PeerRendezvous, LookupAnswersByForm) {
  struct Row {
    const char *name;
    peer::LocateFacts facts;
    size_t length;
  };
  // The fourth fact sets the answer's length, as each row's expected length equals it. The rows
  // vary registration, update time and refusal reason.
  const Row rows[] = {
      {"registered, 60 bytes", {true, 5, 0, 60}, 60},
      {"registered, 48 bytes", {true, 41, 0, 48}, 48},
      {"registered, 40 bytes", {true, 0x01020304, 0, 40}, 40},
      {"not registered", {false, 0, 0, 60}, 60},
      {"not allowed, group", {true, 5, 4, 60}, 60},
  };
  const auto id = *peer::CameraIdToBytes("123045256");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::RendezvousKnobs knobs;
    knobs.camera = Registration();
    knobs.locate = row.facts;
    // A fresh server and a fresh engine socket per row, so no row sees another's state.
    peer::FakeRendezvous server(knobs);
    ASSERT_TRUE(server.start());
    EngineSide engine;
    engine.SendPlain(peer::EngineLocateRequest(id, 9), Endpoint::Of("127.0.0.11", 27540));
    auto a = engine.Answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), row.length);
    auto v = peer::ReadLocateAnswer(*a);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->cam_id, id);
    // An unregistered camera is answered with IP 0.
    EXPECT_EQ(v->cam_ip, row.facts.registered ? peer::Ipv4("127.0.0.2") : 0u);
    // Little-endian on the wire.
    EXPECT_EQ((*a)[16], static_cast<uint8_t>(row.facts.updated_time));
    EXPECT_EQ(v->updated_time, row.facts.updated_time);
    EXPECT_EQ(v->not_allowed_reason, row.facts.not_allowed_reason);
    EXPECT_EQ(v->model_id, 25);
    EXPECT_EQ(v->function_version, 0x44);
    // Every 60-byte row expects the same value at 44 to 47 whatever its facts, so it does not come
    // from updated_time.
    if (row.length == 60) {
      EXPECT_EQ(peer::GetLe32(*a, 44), 0x01020304u);
    }
    server.stop();
  }
}

TEST(PeerRendezvous, FaultsSilenceDelayAndSpoofing) {
  const auto id = *peer::CameraIdToBytes("123045256");
  peer::RendezvousKnobs knobs;
  knobs.camera = Registration();
  knobs.locate.registered = true;
  knobs.silent_ports = {123};
  // The second field is a count: after one faulty answer the fault is spent, as the repeat request
  // at the next locate shows.
  knobs.faults[peer::kLocateReq] = {peer::FaultKind::kSpoofSource, 1};
  knobs.faults[peer::kWanInfoReq] = {peer::FaultKind::kWrongSender, 1};
  knobs.faults[peer::kPortInfoReq] = {peer::FaultKind::kWrongCamId, 1};
  peer::FakeRendezvous server(knobs);
  ASSERT_TRUE(server.start());
  EngineSide engine;
  const Endpoint main = Endpoint::Of("127.0.0.11", 27540);

  engine.SendPlain(peer::EngineWanInfoRequest(1), Endpoint::Of("127.0.0.11", 123));
  // Port 123 is listed as silent, so the probe must go unanswered within 200 ms.
  EXPECT_FALSE(engine.Answer(200ms)) << "a silent port answers nothing";

  engine.SendPlain(peer::EngineLocateRequest(id, 2), main);
  auto spoofed = engine.Answer();
  ASSERT_TRUE(spoofed);
  // A spoof answer comes from another loopback address on the same port.
  EXPECT_EQ(engine.last_from(), Endpoint::Of("127.0.0.99", 27540));
  engine.SendPlain(peer::EngineLocateRequest(id, 3), main);
  ASSERT_TRUE(engine.Answer());
  EXPECT_EQ(engine.last_from(), main) << "the fault is spent after one answer";

  engine.SendPlain(peer::EngineWanInfoRequest(4), main);
  auto wrong_sender = engine.Answer();
  ASSERT_TRUE(wrong_sender);
  EXPECT_EQ((*wrong_sender)[5], peer::kSenderEngine);

  engine.SendPlain(peer::EnginePortInfoRequest(id, 5, kOsr), main);
  auto port_info = engine.Answer();
  ASSERT_TRUE(port_info);
  // Only the camera ID at offset 6 is altered; the test goes on to check that type, OSR ID,
  // endpoint and version are still correct.
  EXPECT_NE((*port_info)[6], id[0]);
  EXPECT_EQ((*port_info)[3], peer::kPortInfoResp);
  EXPECT_TRUE(std::equal(kOsr.begin(), kOsr.end(), port_info->begin() + 30));
  EXPECT_EQ(peer::GetIp(*port_info, 9), peer::Ipv4("127.0.0.2"));
  EXPECT_EQ(peer::GetBe16(*port_info, 13), 20000);
  EXPECT_EQ((*port_info)[38], 0x44);

  knobs.faults.clear();
  knobs.port_info = peer::Answer::kRefuse;
  knobs.delay = 300ms;
  // Knobs are replaced on the running server without a restart, and the next request sees them.
  server.set_knobs(knobs);
  const auto sent = peer::Clock::now();
  engine.SendPlain(peer::EnginePortInfoRequest(id, 6, kOsr), main);
  auto refused = engine.Answer();
  ASSERT_TRUE(refused);
  // Checks for 290 ms rather than 300 ms to allow for clock and timer granularity.
  EXPECT_GE(peer::Clock::now() - sent, 290ms);
  EXPECT_EQ((*refused)[3], peer::kPortQueryReject);
  // A refusal still echoes the request's sequence.
  EXPECT_EQ((*refused)[2], 6);
  server.stop();
}

// ---------------------------------------------------------------------------------------------
// Fake camera.

peer::CameraKnobs CameraWith(uint8_t function_version) {
  peer::CameraKnobs k;
  k.function_version = function_version;
  // No delay before streaming and a 200 us gap between datagrams, so fixtures stream in well under
  // kWait.
  k.stream_delay = 0ms;
  k.stream_gap = 200us;
  return k;
}

TEST(PeerCamera, AnswersModelQueryAndPortInformation) {
  peer::CameraKnobs knobs = CameraWith(0x11);
  knobs.model_id = 131;
  knobs.wan_form = peer::WanForm::kZero;
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  const auto id = *peer::CameraIdToBytes("123045256");

  // The settings query is built by hand as 112 zero bytes: length at 1, sequence 7 at 2, op at 3,
  // 1 at 4, sender at 5, camera ID from 6. It goes to the query endpoint, not the media one.
  Bytes query(112, 0);
  query[1] = 112;
  query[2] = 7;
  query[3] = peer::kGetSettings;
  query[4] = 1;
  query[5] = peer::kSenderEngine;
  std::copy(id.begin(), id.end(), query.begin() + 6);
  engine.SendPlain(query, knobs.query);
  auto model = engine.Answer();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->size(), 112u);
  EXPECT_EQ((*model)[3], peer::kGetSettingsResp);
  EXPECT_EQ((*model)[5], peer::kSenderCamera);
  // The model ID set in the knobs comes back at offset 99.
  EXPECT_EQ((*model)[99], 131);
  EXPECT_EQ(engine.last_from(), knobs.query);

  engine.SendPlain(peer::EnginePortInfoRequest(id, 8, kOsr), knobs.query);
  auto info = engine.Answer();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)[2], 8);
  EXPECT_EQ((*info)[5], peer::kSenderCamera);
  EXPECT_EQ(peer::GetIp(*info, 9), peer::Ipv4("127.0.0.2"));
  EXPECT_EQ(peer::GetBe16(*info, 13), 20000);
  // WanForm::kZero makes the camera report its WAN IP as zero, while the LAN endpoint stays
  // filled.
  EXPECT_EQ(peer::GetIp(*info, 15), 0u) << "WAN = 0";
  EXPECT_EQ((*info)[38], 0x11);

  // Refusals are switched on at run time. The same requests then get the fail and reject ops
  // instead of answers.
  knobs.model_query = peer::Answer::kRefuse;
  knobs.port_info = peer::Answer::kRefuse;
  camera.set_knobs(knobs);
  engine.SendPlain(query, knobs.query);
  auto refused = engine.Answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[3], peer::kGetSettingsFail);
  engine.SendPlain(peer::EnginePortInfoRequest(id, 9, kOsr), knobs.query);
  auto rejected = engine.Answer();
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)[3], peer::kPortQueryReject);
  camera.stop();
}

TEST(PeerCamera, TryIsAnsweredWithTheChosenChallenge) {
  // Both function versions; the version is echoed in byte 4 of the probe's answer.
  for (uint8_t version : {uint8_t{0x11}, uint8_t{0x44}}) {
    peer::CameraKnobs knobs = CameraWith(version);
    for (size_t i = 0; i < 16; ++i) knobs.challenge[i] = static_cast<uint8_t>(0xC0 + i);
    peer::FakeCamera camera(knobs);
    ASSERT_TRUE(camera.start());
    EngineSide engine;
    engine.SendPlain(EngineDatagram(peer::kTry, 40, kOsr), knobs.media);
    auto a = engine.Answer();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[3], peer::kTry);
    EXPECT_EQ((*a)[4], version);
    EXPECT_EQ((*a)[5], peer::kSenderCamera);
    EXPECT_TRUE(std::equal(kOsr.begin(), kOsr.end(), a->begin() + 9));
    // The 16-byte challenge from the knobs sits at offset 13, right after the OSR ID at 9.
    EXPECT_TRUE(std::equal(knobs.challenge.begin(), knobs.challenge.end(), a->begin() + 13));
    EXPECT_EQ(engine.last_from(), knobs.media);
    camera.stop();
  }
}

TEST(PeerCamera, FullHandshakeChecksTheDigestAndStreamsThePlainFixture) {
  const peer::CameraKnobs knobs = CameraWith(0x11);
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  const Endpoint cam = knobs.media;

  engine.SendPlain(EngineDatagram(peer::kTry, 1, kOsr), cam);
  ASSERT_TRUE(engine.Answer());
  engine.SendPlain(EngineDatagram(peer::kUse, 2, kOsr), cam);
  auto conf = engine.Answer();
  ASSERT_TRUE(conf);
  EXPECT_EQ((*conf)[3], peer::kConf);
  // The confirmation echoes the USE's sequence.
  EXPECT_EQ((*conf)[2], 2);
  engine.SendPlain(EngineDatagram(peer::kLoginReq, 3, kOsr), cam);
  auto challenge = engine.Answer();
  ASSERT_TRUE(challenge);
  ASSERT_EQ((*challenge)[3], peer::kLoginChallenge);

  // A wrong digest is refused, the right one admitted.
  Bytes digest = EngineDatagram(peer::kLoginDigest, 4, kOsr);
  // A digest over the wrong password is tried first. A camera that accepted any digest would fail
  // here.
  const auto wrong = peer::LoginDigest("wrong", knobs.challenge);
  std::copy(wrong.begin(), wrong.end(), digest.begin() + 13);
  engine.SendPlain(digest, cam);
  auto refused = engine.Answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[3], peer::kLoginFail);
  std::array<uint8_t, 16> got_challenge{};
  // The right digest is computed over the challenge read from the camera's answer, not from the
  // knobs. Login therefore also proves the camera sent the challenge it keeps.
  std::copy_n(challenge->begin() + 13, 16, got_challenge.begin());
  const auto right = peer::LoginDigest(knobs.password, got_challenge);
  std::copy(right.begin(), right.end(), digest.begin() + 13);
  // The second digest gets its own sequence.
  digest[2] = 5;
  engine.SendPlain(digest, cam);
  auto ok = engine.Answer();
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[3], peer::kLoginOk);

  engine.SendPlain(EngineDatagram(peer::kPlayReq, 6, kOsr), cam);
  auto play = engine.Answer();
  ASSERT_TRUE(play);
  EXPECT_EQ((*play)[3], peer::kConf);
  EXPECT_EQ((*play)[2], 6);
  // The play confirmation carries the camera's time at offsets 13 to 28. A zero at 29 means no
  // robust media, so the stream that follows is plain.
  EXPECT_TRUE(std::equal(knobs.camera_time.begin(), knobs.camera_time.end(), play->begin() + 13));
  EXPECT_EQ((*play)[29], 0) << "no robust media offered";

  const Bytes fixture = peer::LoadFixture();
  ASSERT_FALSE(fixture.empty()) << peer::FixturePath();
  Bytes got;
  std::vector<size_t> sizes;
  // Collects media until it reaches the fixture's size, and checks each datagram's source on the
  // way.
  while (got.size() < fixture.size()) {
    auto d = engine.Raw();
    ASSERT_TRUE(d) << "stream stalled after " << got.size() << " bytes";
    ASSERT_EQ(d->from, cam);
    got.insert(got.end(), d->bytes.begin(), d->bytes.end());
    sizes.push_back(d->bytes.size());
  }
  EXPECT_EQ(got, fixture);
  // Every datagram but the last is exactly kTsDatagram bytes. The last may be shorter but still
  // holds whole transport packets.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], peer::kTsDatagram) << i;
  EXPECT_EQ(sizes.back() % peer::kTsPacket, 0u);
  EXPECT_TRUE(camera.WaitStreamDone(kWait));

  // Everything the camera took is on record, unscrambled.
  const auto log = camera.log().Snapshot();
  // Six datagrams were taken: probe, USE, login request, the two digests and the play request.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].plain[3], peer::kTry);
  EXPECT_EQ(log[5].plain[3], peer::kPlayReq);
  EXPECT_FALSE(peer::FirstUnnamedByteProblem(log).has_value());
  camera.stop();
}

TEST(PeerCamera, FastConnectPlayAndControlOverMedia) {
  peer::CameraKnobs knobs = CameraWith(0x44);
  knobs.temperature = 37;
  // 20 transport packets of the sync byte, enough to check the stream ends without waiting long.
  knobs.stream = Bytes(188 * 20, 0x47);
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  const Endpoint cam = knobs.media;

  engine.SendPlain(EngineDatagram(peer::kTry, 1, kOsr), cam);
  ASSERT_TRUE(engine.Answer());
  Bytes play = EngineDatagram(peer::kPlayReq, 2, kOsr);
  // 0x99 at 29 asks for the play-with-digest form. Since offsets 13 to 28 are still zero, the
  // camera refuses the login.
  play[29] = 0x99;
  engine.SendPlain(play, cam);
  auto refused = engine.Answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[3], peer::kLoginFail) << "no digest in the play request";

  SignPlay(play, knobs);
  // The signed request is sent again with a new sequence.
  play[2] = 3;
  engine.SendPlain(play, cam);
  auto conf = engine.Answer();
  ASSERT_TRUE(conf);
  EXPECT_EQ((*conf)[3], peer::kConf);
  // The confirmation of a direct play carries the motor permission at 19 and the moving speed at
  // 20, from the knobs.
  EXPECT_EQ((*conf)[19], knobs.motor_permission);
  EXPECT_EQ((*conf)[20], knobs.moving_speed);
  // Drain the (plain, since robust is off) stream.
  ASSERT_NO_FATAL_FAILURE(DrainPlainStream(engine, knobs.stream.size()));

  // Keep-alive over the media socket: length 44 and the OSR ID repeated as the second one.
  Bytes keepalive = EngineDatagram(peer::kKeepAlive, 9, kOsr, 44, kOsr);
  engine.SendMediaControl(keepalive, cam);
  auto ka = engine.MediaControlAnswer();
  ASSERT_TRUE(ka);
  EXPECT_EQ((*ka)[3], peer::kKeepAliveResp);
  EXPECT_EQ((*ka)[2], 9);
  // The answer carries a fixed word at 20 and the temperature from the knobs at 24, both
  // little-endian.
  EXPECT_EQ(peer::GetLe32(*ka, 20), 0x12345678u);
  EXPECT_EQ(peer::GetLe32(*ka, 24), 37u);

  ASSERT_TRUE(camera.SendDiDetectedTwice());
  auto di1 = engine.MediaControlAnswer();
  auto di2 = engine.MediaControlAnswer();
  ASSERT_TRUE(di1 && di2);
  EXPECT_EQ((*di1)[3], peer::kDiDetected);
  // Both DI notices carry the same sequence.
  EXPECT_EQ((*di1)[2], (*di2)[2]);

  // The 32 status bytes come back at offsets 20 to 51 of the report, so 0xAA lands at 20 and 0x55
  // at 51.
  std::array<uint8_t, 32> status{};
  status[0] = 0xAA;
  status[31] = 0x55;
  ASSERT_TRUE(camera.SendStatusReport(status));
  auto report = engine.MediaControlAnswer();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)[3], peer::kCamStatusReport);
  EXPECT_EQ((*report)[20], 0xAA);
  EXPECT_EQ((*report)[51], 0x55);
  // A 181 that changes a status byte is no acknowledgement; the faithful echo is.
  Bytes ack = *report;
  ack[3] = peer::kCamStatusAck;
  ack[5] = peer::kSenderEngine;
  // An acknowledgement echoes the report with its op and sender changed and bytes 9 to 12 copied
  // to 13 to 16.
  std::copy_n(ack.begin() + 9, 4, ack.begin() + 13);
  Bytes spoiled = ack;
  // Byte 30 lies inside the echoed status, so this copy is no faithful echo.
  spoiled[30] ^= 1;
  engine.SendMediaControl(spoiled, cam);
  // The camera handles datagrams on its own thread. The log must show the acknowledgement taken
  // before the flag is read, or the check could race it.
  ASSERT_TRUE(camera.log().WaitUntil([](const auto &log) { return peer::CountOp(log, peer::kCamStatusAck) == 1; }, kWait));
  EXPECT_FALSE(camera.status_acknowledged());
  engine.SendMediaControl(ack, cam);
  ASSERT_TRUE(camera.log().WaitUntil([](const auto &log) { return peer::CountOp(log, peer::kCamStatusAck) == 2; }, kWait));
  EXPECT_TRUE(camera.status_acknowledged());

  engine.SendMediaControl(EngineDatagram(peer::kStop, 10, kOsr, 44, kOsr), cam);
  auto stop = engine.MediaControlAnswer();
  ASSERT_TRUE(stop);
  EXPECT_EQ((*stop)[3], peer::kControlConf);
  EXPECT_EQ((*stop)[2], 10);

  ASSERT_TRUE(camera.SendCloseOp(7));
  auto close = engine.MediaControlAnswer();
  ASSERT_TRUE(close);
  EXPECT_EQ((*close)[3], peer::kClose);
  EXPECT_EQ((*close)[19], 7);
  // A close the camera starts uses the last engine sequence plus 0x80, here 138. An engine waiting
  // for an answer to its sequence 10 cannot take it for one.
  EXPECT_EQ((*close)[2], 10 + 0x80) << "never the sequence the engine awaits";
  camera.stop();
}

// A camera that awaits the acknowledgement of its status report sends it again, the same bytes,
// until the faithful 181 comes; then no more.
TEST(PeerCamera, AnUnacknowledgedStatusReportIsSentAgainUntilAcknowledged) {
  peer::CameraKnobs knobs = CameraWith(0x44);
  knobs.stream = Bytes(188 * 4, 0x47);
  // The camera repeats an unacknowledged report every 100 ms.
  knobs.status_resend = std::chrono::milliseconds(100);
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  const Endpoint cam = knobs.media;
  engine.SendPlain(EngineDatagram(peer::kTry, 1, kOsr), cam);
  ASSERT_TRUE(engine.Answer());
  Bytes play = EngineDatagram(peer::kPlayReq, 2, kOsr);
  SignPlay(play, knobs);
  engine.SendPlain(play, cam);
  auto conf = engine.Answer();
  ASSERT_TRUE(conf);
  ASSERT_EQ((*conf)[3], peer::kConf);
  ASSERT_NO_FATAL_FAILURE(DrainPlainStream(engine, knobs.stream.size()));

  std::array<uint8_t, 32> status{};
  status[0] = 0xA5;
  ASSERT_TRUE(camera.SendStatusReport(status));
  auto first = engine.MediaControlAnswer();
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)[3], peer::kCamStatusReport);
  // Two repeats must come, each identical to the first report byte for byte.
  for (int i = 0; i < 2; ++i) {
    auto again = engine.MediaControlAnswer();
    ASSERT_TRUE(again) << "resend " << i;
    EXPECT_EQ(*again, *first) << "resend " << i;
  }
  Bytes ack = *first;
  ack[3] = peer::kCamStatusAck;
  ack[5] = peer::kSenderEngine;
  std::copy_n(ack.begin() + 9, 4, ack.begin() + 13);
  engine.SendMediaControl(ack, cam);
  ASSERT_TRUE(camera.log().WaitUntil([](const auto &log) { return peer::CountOp(log, peer::kCamStatusAck) == 1; }, kWait));
  EXPECT_TRUE(camera.status_acknowledged());
  // One resend may have crossed the acknowledgement; none comes after it, over several intervals.
  (void)engine.MediaControlAnswer(std::chrono::milliseconds(20));
  // 400 ms covers four resend intervals; any report in that time means the acknowledgement did not
  // stop the repeats.
  EXPECT_FALSE(engine.MediaControlAnswer(std::chrono::milliseconds(400))) << "sent again after its acknowledgement";
  camera.stop();
}

// A camera streaming live: its clip's frames as they fall due, pass after pass, for as long as the
// engine is there; the talk-back it hears and the moves it takes are counted; a stop ends the
// stream, and so does an engine that has gone silent.
TEST(PeerCamera, LiveStreamRunsUntilStoppedOrTheEngineFallsSilent) {
  const auto clip = peer::LiveClip::From(peer::LoadFixture("camera_live.ts"));
  ASSERT_TRUE(clip);
  peer::CameraKnobs knobs = CameraWith(0x44);
  knobs.live = std::make_shared<const peer::LiveClip>(*clip);
  // With keep_log off the log counts datagrams but keeps none, which the checks at 714 and 715
  // rely on.
  knobs.keep_log = false;
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  const Endpoint cam = knobs.media;
  // Each play its own exchange, as the engine makes one per play.
  auto play = [&](uint8_t seq, const std::array<uint8_t, 4> &osr) {
    engine.SendPlain(EngineDatagram(peer::kTry, seq, osr), cam);
    ASSERT_TRUE(engine.Answer());
    Bytes request = EngineDatagram(peer::kPlayReq, static_cast<uint8_t>(seq + 1), osr);
    SignPlay(request, knobs);
    engine.SendPlain(request, cam);
    auto conf = engine.Answer();
    ASSERT_TRUE(conf);
    ASSERT_EQ((*conf)[3], peer::kConf);
  };
  // Media until `until` bytes came or nothing came for a second; the control messages are left out.
  auto media = [&](size_t until) {
    Bytes got;
    while (got.size() < until) {
      auto d = engine.Raw(1000ms);
      if (!d) break;
      if (!peer::StartsWith(d->bytes, peer::kControlMarker)) got.insert(got.end(), d->bytes.begin(), d->bytes.end());
    }
    return got;
  };

  play(1, kOsr);
  // More than one pass: the stream goes on where the clip ends, the first pass the clip itself.
  const Bytes first = media(clip->bytes().size() + 188 * 100);
  ASSERT_GE(first.size(), clip->bytes().size() + 188 * 100);
  EXPECT_TRUE(std::equal(clip->bytes().begin(), clip->bytes().end(), first.begin()));
  // More frames sent than the clip holds proves the camera went on past the clip's end.
  EXPECT_GT(camera.live_frames(), clip->frames().size());

  // Talk-back: a block of a tone and a block of silence, both heard, one of them loud.
  Bytes talk(808, 0xFF);
  // Each talk-back datagram is 808 bytes starting with this four-byte marker. The first is all
  // 0xFF after it; the second alternates 0x80 and 0x00 from byte 8.
  const uint8_t marker[] = {0x21, 0x43, 0x65, 0x97};
  std::copy(std::begin(marker), std::end(marker), talk.begin());
  ASSERT_TRUE(engine.socket().SendTo(talk, cam));
  for (size_t i = 8; i < talk.size(); ++i) talk[i] = i % 2 ? 0x80 : 0x00;  // full scale either way
  ASSERT_TRUE(engine.socket().SendTo(talk, cam));
  engine.SendMediaControl(EngineDatagram(peer::kMotorControl, 3, kOsr, 44, kOsr), cam);
  // Polls up to 200 times 10 ms for the motor command to be taken.
  for (int i = 0; i < 200 && camera.control_taken(peer::kMotorControl) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(camera.control_taken(peer::kMotorControl), 1u);
  // Five datagrams were taken: probe, play, two talk-back blocks and the motor command.
  EXPECT_EQ(camera.log().Count(), 5u) << "every datagram counted, none kept";
  EXPECT_TRUE(camera.log().Snapshot().empty());
  EXPECT_EQ(camera.talk_heard().blocks, 2u);
  EXPECT_EQ(camera.talk_heard().loud, 1u);

  engine.SendMediaControl(EngineDatagram(peer::kStop, 4, kOsr, 44, kOsr), cam);
  // Reads until a full second of silence, which empties anything still in flight after the stop.
  media(SIZE_MAX);  // drains what was on its way, then a second of nothing
  const size_t frames = camera.live_frames();
  // A second wait must bring nothing, and the frame count must not move.
  EXPECT_TRUE(media(1).empty()) << "nothing after the stop";
  EXPECT_EQ(camera.live_frames(), frames);

  // An engine that plays and then says nothing more: the camera gives up on it.
  knobs.live_silence = 300ms;
  camera.set_knobs(knobs);
  play(5, {0x55, 0x66, 0x77, 0x88});
  const Bytes before_silence = media(SIZE_MAX);
  EXPECT_GT(before_silence.size(), 0u);
  EXPECT_LT(before_silence.size(), clip->bytes().size()) << "far less than a pass: it stopped";
  // Two plays were taken in all: one per exchange.
  EXPECT_EQ(camera.live_plays(), 2u);
  camera.stop();
}

TEST(PeerCamera, AnswerFaultsAndKeepAliveForms) {
  struct Row {
    const char *name;
    peer::FaultKind fault;
    peer::KeepAliveAnswer keepalive;
    // When false, the answer's checksum does not hold and Unscrambled must refuse it.
    bool readable;      // checksum holds
    size_t length;
    uint8_t seq;        // expected sequence when readable
    uint8_t sender;
    bool from_spoof;
  };
  const Row rows[] = {
      {"plain", peer::FaultKind::kNone, peer::KeepAliveAnswer::kAnswer, true, 56, 30, peer::kSenderCamera, false},
      {"bad checksum", peer::FaultKind::kBadChecksum, peer::KeepAliveAnswer::kAnswer, false, 56, 0, 0, false},
      {"short", peer::FaultKind::kShort, peer::KeepAliveAnswer::kAnswer, true, 16, 30, peer::kSenderCamera, false},
      {"wrong sender", peer::FaultKind::kWrongSender, peer::KeepAliveAnswer::kAnswer, true, 56, 30,
       peer::kSenderEngine, false},
      {"wrong sequence", peer::FaultKind::kNone, peer::KeepAliveAnswer::kWrongSequence, true, 56, 31,
       peer::kSenderCamera, false},
      {"from 127.0.0.66", peer::FaultKind::kSpoofSource, peer::KeepAliveAnswer::kAnswer, true, 56, 30,
       peer::kSenderCamera, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::CameraKnobs knobs = CameraWith(0x11);
    knobs.control_keepalive = row.keepalive;
    // Every fault row sends a single keep-alive, so only the first answer matters here.
    knobs.faults[peer::kKeepAlive] = {row.fault, -1};
    peer::FakeCamera camera(knobs);
    ASSERT_TRUE(camera.start());
    EngineSide engine;
    // Sequence 30, length 56 and the OSR ID repeated. The expected answer length matches this,
    // except in the short-fault row where it is 16.
    engine.SendPlain(EngineDatagram(peer::kKeepAlive, 30, kOsr, 56, kOsr), knobs.media);
    auto d = engine.Raw();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes.size(), row.length);
    EXPECT_EQ(d->from, row.from_spoof ? Endpoint::Of("127.0.0.66", 20000) : knobs.media);
    auto plain = peer::Unscrambled(d->bytes);
    // The checksum fault keeps the length but fails unscrambling. The other faults stay readable
    // and change only the sequence, sender, length or source.
    ASSERT_EQ(plain.has_value(), row.readable);
    if (plain) {
      // The wrong-sequence form answers 31 to a keep-alive of 30.
      EXPECT_EQ((*plain)[2], row.seq);
      EXPECT_EQ((*plain)[5], row.sender);
    }
    camera.stop();
  }

  peer::CameraKnobs silent = CameraWith(0x11);
  // A silent keep-alive answer means nothing at all within 200 ms.
  silent.control_keepalive = peer::KeepAliveAnswer::kSilent;
  peer::FakeCamera camera(silent);
  ASSERT_TRUE(camera.start());
  EngineSide engine;
  engine.SendPlain(EngineDatagram(peer::kKeepAlive, 30, kOsr, 56, kOsr), silent.media);
  EXPECT_FALSE(engine.Raw(200ms));
  camera.stop();
}

TEST(PeerCamera, FaultsCanBeAimedAtOneExchange) {
  peer::CameraKnobs knobs = CameraWith(0x11);
  // The third field aims the fault at one exchange. With 0 the first exchange's USE goes
  // unanswered, as the checks below show, while the second is served.
  knobs.faults[peer::kUse] = {peer::FaultKind::kSilent, -1, 0};
  peer::FakeCamera camera(knobs);
  ASSERT_TRUE(camera.start());
  EngineSide first;
  EngineSide second;
  const std::array<uint8_t, 4> other{9, 8, 7, 6};
  first.SendPlain(EngineDatagram(peer::kTry, 1, kOsr), knobs.media);
  ASSERT_TRUE(first.Answer());
  // Same sequence as the first exchange but a different OSR ID, so the camera keeps two exchanges
  // apart.
  second.SendPlain(EngineDatagram(peer::kTry, 1, other), knobs.media);
  ASSERT_TRUE(second.Answer());
  first.SendPlain(EngineDatagram(peer::kUse, 2, kOsr), knobs.media);
  // The second USE is sent after the first, and its confirmation is awaited before the first
  // socket is checked for silence.
  second.SendPlain(EngineDatagram(peer::kUse, 2, other), knobs.media);
  auto conf = second.Answer();
  ASSERT_TRUE(conf);
  EXPECT_EQ((*conf)[3], peer::kConf);
  EXPECT_FALSE(first.Answer(200ms)) << "the first exchange's USE goes unanswered";
  // A USE without a probe before it belongs to no exchange and is ignored.
  EngineSide stranger;
  stranger.SendPlain(EngineDatagram(peer::kUse, 2, kOsr), knobs.media);
  EXPECT_FALSE(stranger.Answer(200ms));
  // All three USE datagrams are logged, including the two that got no answer.
  EXPECT_EQ(peer::CountOp(camera.log().Snapshot(), peer::kUse), 3u);
  camera.stop();
}

TEST(PeerCamera, StopsAndRestartsCleanly) {
  peer::FakeCamera camera(CameraWith(0x11));
  // Three start and stop rounds on one camera object, each with a new engine socket.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(camera.start()) << round;
    EngineSide engine;
    engine.SendPlain(EngineDatagram(peer::kTry, 1, kOsr), camera.knobs().media);
    EXPECT_TRUE(engine.Answer()) << round;
    camera.stop();
  }
  // A stop on a camera that is already stopped must return without harm.
  camera.stop();
}

// ---------------------------------------------------------------------------------------------
// Robust sender, against a small in-process receiver that acknowledges in order and asks for the
// first gap, the way a robust receiver must.

struct ReceiverModel {
  // Pieces that came beyond a gap, held until the gap is filled. Keys are stream positions,
  // counted from zero.
  std::map<uint64_t, Bytes> pieces;  // stream position -> payload
  // Bytes delivered in order so far, which is also the position of the next byte wanted.
  uint64_t contiguous = 0;
  Bytes stream;

  // Subtracts in 32 bits, so positions stay right when offsets wrap past 2^32. An offset 0x10000
  // past the first offset gives 0x10000 even if the sum wrapped.
  static uint64_t Position(uint32_t offset) { return static_cast<uint32_t>(offset - peer::kRobustFirstOffset); }

  void Take(std::span<const uint8_t> d) {
    ASSERT_GE(d.size(), peer::kRobustHeader);
    ASSERT_TRUE(peer::StartsWith(d, peer::kRobustMarker));
    const size_t length = peer::GetBe16(d, 30);
    // The length at offset 30 must match the payload exactly and cover whole transport packets.
    ASSERT_EQ(length, d.size() - peer::kRobustHeader);
    ASSERT_EQ(length % peer::kTsPacket, 0u);
    const uint64_t at = Position(peer::GetBe32(d, 4));
    // Data before `contiguous` is old or a duplicate and is dropped. emplace also ignores a second
    // copy of a held position.
    if (at >= contiguous) pieces.emplace(at, Bytes(d.begin() + peer::kRobustHeader, d.end()));
    // Walks held pieces in position order. The one that starts at `contiguous` is appended and
    // moves `contiguous` on, so the next one can join in the same pass. For example, holding 1316
    // and 2632 after 0 arrives with 1316 bytes appends all three. Pieces now behind `contiguous`
    // are erased too.
    for (auto it = pieces.begin(); it != pieces.end() && it->first <= contiguous;) {
      if (it->first == contiguous) {
        stream.insert(stream.end(), it->second.begin(), it->second.end());
        contiguous += it->second.size();
      }
      it = pieces.erase(it);
    }
  }

  // The next byte wanted goes at both 8 and 12, with 0x80 at 28 marking the datagram as an
  // acknowledgement.
  Bytes Ack() const {
    Bytes a(32, 0);
    std::copy(peer::kRobustMarker.begin(), peer::kRobustMarker.end(), a.begin());
    const auto offset = static_cast<uint32_t>(peer::kRobustFirstOffset + contiguous);
    peer::PutBe32(a, 8, offset);
    peer::PutBe32(a, 12, offset);
    a[28] = 0x80;
    return a;
  }

  // Returns nothing while no piece waits beyond a gap. Otherwise the NACK gives the gap's start at
  // 8 and the first held position after it at 12.
  std::optional<Bytes> Nack(uint8_t count) const {
    if (pieces.empty()) return std::nullopt;
    Bytes n(32, 0);
    std::copy(peer::kRobustMarker.begin(), peer::kRobustMarker.end(), n.begin());
    peer::PutBe32(n, 8, static_cast<uint32_t>(peer::kRobustFirstOffset + contiguous));
    peer::PutBe32(n, 12, static_cast<uint32_t>(peer::kRobustFirstOffset + pieces.begin()->first));
    // Byte 22 carries the caller's count; the tests change it to mark a new NACK.
    n[22] = count;
    return n;
  }
};

TEST(PeerRobustSender, CutsFramesAndMarksThem) {
  const Bytes ts = peer::LoadFixture();
  ASSERT_FALSE(ts.empty());
  const auto frames = peer::CutTsFrames(ts);
  // The fixture holds 75 pictures, 3 of them key frames, and the frames cover it from byte 0 to
  // its end.
  ASSERT_EQ(frames.size(), 75u) << "one frame per picture of the fixture";
  EXPECT_TRUE(frames.front().key);
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const peer::TsFrame &f) { return f.key; }), 3);
  EXPECT_EQ(frames.front().begin, 0u);
  EXPECT_EQ(frames.back().end, ts.size());

  peer::RobustKnobs knobs;
  knobs.window_code = 0xFF;
  knobs.window_high = 2;
  // With this off, only the first datagram carries the window code in byte 29.
  knobs.code_in_every_datagram = false;
  peer::RobustSender sender(ts, knobs);
  const auto &d = sender.Datagrams();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(peer::GetBe32(d[0], 4), peer::kRobustFirstOffset);
  EXPECT_EQ(peer::GetBe16(d[0], 20), 1);
  // Flag bits in byte 28: 0x40 starts a frame, 0x20 ends one, 0x10 marks a key frame.
  EXPECT_EQ(d[0][28] & 0x50, 0x50) << "frame start and key frame";
  EXPECT_EQ(d[0][29], 0xFF);
  // The window's high byte goes to 23.
  EXPECT_EQ(d[0][23], 2);
  EXPECT_EQ(d[1][29], 0);
  uint64_t offset = 0;
  uint16_t frame = 1;
  // Walks every datagram. Offsets must follow on with no gap, and the frame number may grow only
  // by one, and only where the previous datagram ended a frame and this one starts the next.
  for (size_t i = 0; i < d.size(); ++i) {
    const size_t length = d[i].size() - peer::kRobustHeader;
    // The uint32 cast lets the expected offset wrap the same way the wire offset does.
    ASSERT_EQ(peer::GetBe32(d[i], 4), static_cast<uint32_t>(peer::kRobustFirstOffset + offset)) << i;
    ASSERT_LE(length, peer::kRobustPayload);
    ASSERT_EQ(length % peer::kTsPacket, 0u);
    const uint16_t number = peer::GetBe16(d[i], 20);
    ASSERT_TRUE(number == frame || number == frame + 1) << i;
    if (number != frame) {
      ASSERT_TRUE(d[i - 1][28] & 0x20) << "the previous frame ended at " << i - 1;
      ASSERT_TRUE(d[i][28] & 0x40) << i;
    }
    // A datagram that does not end its frame must carry a full payload.
    if (!(d[i][28] & 0x20)) {
      ASSERT_EQ(length, peer::kRobustPayload) << "only a frame's last payload is short";
    }
    frame = number;
    offset += length;
  }
  EXPECT_EQ(offset, ts.size());
  // Frame numbers start at 1, so the last of 75 frames is 75.
  EXPECT_EQ(frame, 75);
  EXPECT_GT(offset, 0x10000u) << "the stream wraps past offset 0";
}

TEST(PeerRobustSender, DeliversTheStreamWholeOverABadLink) {
  const Bytes ts = peer::LoadFixture();
  ASSERT_FALSE(ts.empty());
  struct Row {
    double loss;
    unsigned reorder;
    double duplication;
  };
  // A clean link, then rising loss with reordering and duplication. Each row runs with five seeds.
  const Row rows[] = {{0.0, 0, 0.0}, {0.05, 4, 0.02}, {0.10, 8, 0.02}};
  for (const Row &row : rows) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE("loss " + std::to_string(row.loss) + " seed " + std::to_string(seed));
      peer::RobustKnobs knobs;
      knobs.window_code = 16;  // a small window, so sliding matters
      knobs.loss = row.loss;
      knobs.reorder_depth = row.reorder;
      knobs.duplication = row.duplication;
      knobs.seed = seed;
      peer::RobustSender sender(ts, knobs);
      ReceiverModel receiver;
      // Simulated time that moves 1 ms per step, so the run does not depend on the wall clock.
      auto now = peer::Clock::now();
      // Starts at 1 and grows before each NACK, so every NACK the receiver sends carries a new
      // count, wrapping at 256.
      uint8_t count = 1;
      // Stops after 100000 simulated ms, so a stuck sender fails the assert below instead of
      // hanging.
      for (int step = 0; step < 100000 && !sender.Finished(); ++step) {
        std::vector<Bytes> wire;
        sender.Pump(now, [&](std::span<const uint8_t> d) { wire.emplace_back(d.begin(), d.end()); });
        for (const Bytes &d : wire) {
          receiver.Take(d);
          // Each delivered datagram is acknowledged at once, as a receiver would.
          ASSERT_TRUE(sender.OnAcknowledgement(receiver.Ack(), now));
        }
        if (auto nack = receiver.Nack(++count)) {
          ASSERT_TRUE(sender.OnAcknowledgement(*nack, now));
        }
        now += 1ms;
      }
      ASSERT_TRUE(sender.Finished());
      EXPECT_EQ(receiver.stream, ts);
      // With any loss, the whole stream arriving proves that resends happened.
      if (row.loss > 0) {
        EXPECT_GT(sender.stats().resent, 0u);
      }
    }
  }
}

TEST(PeerRobustSender, NeverDeliversTheChosenDatagram) {
  const Bytes ts = peer::LoadFixture();
  peer::RobustKnobs knobs;
  // The datagram with index 3 is never delivered. Datagrams 0 to 2 arrive whole, and everything
  // after waits beyond the gap.
  knobs.never_deliver = 3;
  peer::RobustSender sender(ts, knobs);
  ReceiverModel receiver;
  auto now = peer::Clock::now();
  for (int step = 0; step < 200; ++step) {
    sender.Pump(now, [&](std::span<const uint8_t> d) { receiver.Take(d); });
    // Every NACK carries the same count, 2, and no ACK is ever sent. The sender must still keep
    // count of NACKs it ignores.
    if (auto nack = receiver.Nack(2)) sender.OnAcknowledgement(*nack, now);
    now += 10ms;
  }
  EXPECT_FALSE(sender.Finished());
  EXPECT_EQ(receiver.stream.size(), 3 * peer::kRobustPayload - 0) << "stuck at the gap";
  EXPECT_GT(sender.stats().ignored_nacks, 0u);
}

TEST(PeerRobustSender, ResendsALostTailAfterTheAckTimeOutAndPacesItsSends) {
  const Bytes ts = peer::LoadFixture();
  peer::RobustKnobs knobs;
  knobs.send_gap = 1000us;
  knobs.ack_timeout = 1500ms;
  peer::RobustSender sender(ts, knobs);
  const size_t count = sender.Datagrams().size();
  ReceiverModel receiver;
  auto now = peer::Clock::now();
  size_t sent_at_once = 0;
  // A single Pump at one instant. With a 1 ms send gap at most five datagrams may go.
  sender.Pump(now, [&](std::span<const uint8_t>) { ++sent_at_once; });
  EXPECT_LE(sent_at_once, 5u) << "a paced sender does not burst";
  EXPECT_GE(sent_at_once, 1u);

  // Deliver everything but the last datagram, acknowledging as a receiver does.
  peer::RobustSender fresh(ts, knobs);
  now = peer::Clock::now();
  bool tail_lost = false;
  int steps = 0;
  for (; steps < 4000 && !fresh.Finished(); ++steps) {
    fresh.Pump(now, [&](std::span<const uint8_t> d) {
      // Drops the last datagram the first time it goes, matched by its offset. No later datagram
      // follows it, so the receiver sees no gap and never NACKs.
      if (peer::GetBe32(d, 4) == peer::GetBe32(fresh.Datagrams().back(), 4) && !tail_lost) {
        tail_lost = true;
        return;
      }
      receiver.Take(d);
      fresh.OnAcknowledgement(receiver.Ack(), now);
    });
    now += 1ms;
  }
  ASSERT_TRUE(tail_lost);
  EXPECT_TRUE(fresh.Finished()) << "the lost tail went again after the time-out";
  // Time moves 1 ms per step. Finishing after more than 1500 steps shows the tail went again only
  // after the 1500 ms acknowledgement time-out.
  EXPECT_GT(steps, 1500) << "not before the time-out (a clean run takes about " << count << " steps)";
  EXPECT_EQ(receiver.stream, ts);
  // Recovery came from the time-out alone: no NACK was ever sent.
  EXPECT_EQ(fresh.stats().nacks, 0u);
}

// The SD card's transfer of a file whose last datagrams are lost: the engine's ACKs stop short of
// its end and no NACK comes (no later datagram shows a gap). What stays unacknowledged goes again
// once per time-out, as the original datagrams, until the ACKs reach the end.
TEST(PeerSdCard, SendsAgainWhatStaysUnacknowledgedOnceTheAcksStopAdvancing) {
  peer::SdCardKnobs knobs;
  knobs.files["20240101/120000.crf"] = peer::LoadFixture();
  // A burst large enough that one Service call sends everything that is due.
  knobs.burst = 100000;  // all that is due goes in one pass
  peer::FakeSdCard card(knobs);
  const Endpoint engine = Endpoint::Of("127.0.0.1", 4000);
  std::vector<Bytes> sent;
  peer::CameraExtension::Io io;
  io.media = [&](std::span<const uint8_t> d, Endpoint) { sent.emplace_back(d.begin(), d.end()); };
  // The play request is built by hand: op 160 at offset 3 and the file's path from offset 16, its
  // 19 characters without a NUL.
  Bytes play(56, 0);
  play[3] = 160;
  memcpy(play.data() + 16, "20240101/120000.crf", 19);
  ASSERT_TRUE(card.OnMediaControl(play, engine, io.media));
  ASSERT_EQ(sent.size(), 1u) << "the play's answer";
  sent.clear();
  auto t = peer::Clock::now();
  card.Service(t, io);
  // Kept to compare resends with the datagrams first sent.
  const std::vector<Bytes> originals = sent;
  ASSERT_GT(originals.size(), 20u);
  ASSERT_TRUE(card.transfer_sent());
  // Builds a robust-header-sized acknowledgement of `offset` at 8 and 12, with 0x80 at 28, as
  // ReceiverModel::Ack does.
  auto ack = [&](uint32_t offset) {
    Bytes a(peer::kRobustHeader, 0);
    std::copy(peer::kRobustMarker.begin(), peer::kRobustMarker.end(), a.begin());
    peer::PutBe32(a, 8, offset);
    peer::PutBe32(a, 12, offset);
    a[28] = 0x80;
    card.OnRobustAck(a, engine);
  };
  const std::vector<Bytes> tail(originals.end() - 2, originals.end());
  // Acknowledges up to the first of the last two datagrams, so exactly those two stay
  // unacknowledged.
  ack(peer::GetBe32(tail[0], 4));  // everything before the last two
  t = peer::Clock::now();
  sent.clear();
  // 1400 ms after the ACK nothing is resent yet.
  card.Service(t + 1400ms, io);
  EXPECT_TRUE(sent.empty()) << "nothing before the time-out";
  // Each round moves 1600 ms on. The first Service must resend the two datagrams unchanged, and
  // the one 1 ms later must send nothing more, so each time-out brings one resend.
  for (int round = 1; round <= 3; ++round) {
    t += 1600ms;
    sent.clear();
    card.Service(t, io);
    card.Service(t + 1ms, io);
    EXPECT_EQ(sent, tail) << "round " << round << ": the two unacknowledged datagrams, once";
  }
  const Bytes &last = originals.back();
  // Offset of the last datagram plus its length at 30 is the end of the file. Acknowledging that
  // ends all resending.
  ack(peer::GetBe32(last, 4) + peer::GetBe16(last, 30));
  sent.clear();
  card.Service(t + 10s, io);
  EXPECT_TRUE(sent.empty()) << "all acknowledged: nothing goes again";
}

// A stream that is handed over frame by frame as it is made runs on as one stream, and what the
// engine has acknowledged is let go: however long it runs, the sender holds no more than its window.
TEST(PeerRobustSender, AppendedFramesRunOnAndAcknowledgedOnesAreLetGo) {
  const auto clip = peer::LiveClip::From(peer::LoadFixture("camera_live.ts"));
  ASSERT_TRUE(clip);
  peer::LiveStream live(std::make_shared<const peer::LiveClip>(*clip));
  peer::RobustKnobs knobs;
  // The window counts payloads, so the sender may hold at most eight unacknowledged.
  knobs.window_code = 8;  // eight payloads
  // Built with no stream; frames are added with Append as the live stream makes them.
  peer::RobustSender sender(knobs);
  ReceiverModel receiver;
  Bytes sent_stream;
  auto now = peer::Clock::now();
  size_t held_most = 0;
  uint16_t last_frame = 0;
  const size_t frames = clip->frames().size() * 3;
  for (size_t f = 0; f < frames; ++f) {
    const Bytes frame = live.TakeNext();
    sent_stream.insert(sent_stream.end(), frame.begin(), frame.end());
    sender.Append(frame);
    // Up to 100 simulated ms per frame, which must be enough to send and acknowledge it.
    for (int step = 0; step < 100 && !sender.Finished(); ++step) {
      sender.Pump(now, [&](std::span<const uint8_t> d) {
        const uint16_t number = peer::GetBe16(d, 20);
        // Only a frame's first datagram is checked. Its number must be one more than the previous
        // frame's, even when the frames came in separate Appends.
        if (d[28] & 0x40) {
          ASSERT_EQ(number, static_cast<uint16_t>(last_frame + 1)) << "frame numbers run on across appends";
          last_frame = number;
        }
        receiver.Take(d);
        ASSERT_TRUE(sender.OnAcknowledgement(receiver.Ack(), now));
      });
      held_most = std::max(held_most, sender.Datagrams().size());
      now += 1ms;
    }
    ASSERT_TRUE(sender.Finished()) << "frame " << f;
    // Once all is acknowledged, the sender holds no datagrams at all.
    EXPECT_TRUE(sender.Datagrams().empty()) << "everything acknowledged is let go";
  }
  // 3 passes of 30 frames each, numbered from 1, so the last frame is 90.
  EXPECT_EQ(last_frame, frames);
  EXPECT_EQ(receiver.stream, sent_stream);
  // Eight payloads of window plus up to three of a frame still being added.
  EXPECT_LE(held_most, 8u + 3u) << "at most the window and the frame being added";
}

// The live stream from its clip: the first pass is the clip itself; every pass after it moves the
// clock on by the clip's length (video and sound times, PCR) and runs each PID's continuity
// counter on; frames are due at their times.
TEST(PeerLiveStream, PassesCarryTheClockAndTheCountersOn) {
  const Bytes ts = peer::LoadFixture("camera_live.ts");
  const auto clip = peer::LiveClip::From(ts);
  ASSERT_TRUE(clip);
  const size_t per_pass = clip->frames().size();
  ASSERT_EQ(per_pass, 30u) << "two seconds at 15 pictures a second";
  // 90 kHz ticks: two seconds is 180000.
  EXPECT_EQ(clip->PassTicks(), 2u * 90000u);
  peer::LiveStream live(std::make_shared<const peer::LiveClip>(*clip));
  Bytes out;
  std::vector<std::chrono::microseconds> due;
  // Three passes. Each frame's due time is read before it is taken.
  for (size_t i = 0; i < 3 * per_pass; ++i) {
    due.push_back(live.NextAt());
    const Bytes frame = live.TakeNext();
    out.insert(out.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(out.size(), 3 * ts.size());
  EXPECT_TRUE(std::equal(ts.begin(), ts.end(), out.begin())) << "the first pass is the clip as it is";
  for (size_t i = 1; i < due.size(); ++i) {
    const auto step = due[i] - due[i - 1];
    // 1/15 s is 66666.67 us, so steps of 66666 or 66667 us are both accepted.
    EXPECT_TRUE(step >= 66666us && step <= 66667us) << "frame " << i << " comes " << step.count() << " us after";
  }
  // Frame 30, the first of the second pass, falls due exactly two seconds in.
  EXPECT_EQ(due[per_pass], 2s);

  // Reads the 33-bit PES time from its five bytes: 3 bits from byte 0, 15 from bytes 1 and 2, 15
  // from bytes 3 and 4, skipping the marker bits.
  auto stamp = [](const uint8_t *s) {
    return (uint64_t{s[0]} >> 1 & 7) << 30 | uint64_t{s[1]} << 22 | (uint64_t{s[2]} >> 1) << 15 |
           uint64_t{s[3]} << 7 | s[4] >> 1;
  };
  std::map<uint16_t, int> counter;
  std::map<uint8_t, uint64_t> last_pts;  // by PES stream ID
  std::map<uint8_t, std::vector<uint64_t>> steps;
  uint64_t last_pcr = 0;
  size_t pcrs = 0;
  for (size_t at = 0; at < out.size(); at += peer::kTsPacket) {
    const uint8_t *p = out.data() + at;
    ASSERT_EQ(p[0], 0x47);
    const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    const bool adaptation = p[3] & 0x20, payload = p[3] & 0x10;
    if (payload) {
      // The 4-bit continuity counter must step by one per PID on packets with payload, wrapping 15
      // to 0, across pass boundaries too. The first packet of a PID only sets the start.
      if (counter.count(pid)) {
        ASSERT_EQ(p[3] & 0x0F, (counter[pid] + 1) & 0x0F) << "PID " << pid << " at packet " << at / peer::kTsPacket;
      }
      counter[pid] = p[3] & 0x0F;
    }
    size_t body = 4;
    if (adaptation) {
      // A PCR is present when the adaptation field is at least 7 bytes and its flag 0x10 is set.
      // The 33-bit base is read from bytes 6 to 10 and must rise at every PCR.
      if (p[4] >= 7 && (p[5] & 0x10)) {
        const uint64_t pcr = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 | p[10] >> 7;
        EXPECT_GT(pcr, last_pcr) << "PCR at packet " << at / peer::kTsPacket;
        last_pcr = pcr;
        ++pcrs;
      }
      // The payload starts after the length byte and the adaptation field.
      body = 5 + p[4];
    }
    // A packet that starts a PES (0x40 in byte 1), begins with the start code and has the PTS flag
    // gives a time for its stream ID.
    if ((p[1] & 0x40) && payload && body + 14 <= peer::kTsPacket && p[body] == 0 && p[body + 1] == 0 &&
        p[body + 2] == 1 && (p[body + 7] & 0x80)) {
      const uint8_t id = p[body + 3];
      const uint64_t pts = stamp(p + body + 9);
      if (last_pts.count(id)) steps[id].push_back(pts - last_pts[id]);
      last_pts[id] = pts;
    }
  }
  EXPECT_GT(pcrs, 3u);
  ASSERT_EQ(steps.size(), 2u) << "video (0xE0) and G.711 sound (0xBD)";
  // 90000 / 15 = 6000 ticks between pictures.
  for (uint64_t s : steps[0xE0]) EXPECT_EQ(s, 6000u) << "one picture, 1/15 s, also where a pass meets the next";
  // 100 ms of sound is 9000 ticks.
  for (uint64_t s : steps[0xBD]) EXPECT_EQ(s, 9000u) << "one 100 ms block of sound";
  // 20 sound blocks per pass, three passes, and one step fewer than blocks.
  EXPECT_EQ(steps[0xBD].size(), 3u * 20u - 1u);
}

// A recording is whole frames of the live stream, as long as asked for.
TEST(PeerLiveStream, RecordingsAreWholeFramesOfTheStream) {
  const auto clip = std::make_shared<const peer::LiveClip>(*peer::LiveClip::From(peer::LoadFixture("camera_live.ts")));
  // Ten seconds of two-second passes is five whole clips.
  const Bytes ten = peer::LiveStream::Record(clip, 10s);
  EXPECT_EQ(ten.size(), 5 * clip->bytes().size()) << "five passes of two seconds";
  const Bytes short_one = peer::LiveStream::Record(clip, 1ms);
  // Even 1 ms yields one whole frame. Here that is the clip up to the second frame's start, tables
  // included.
  EXPECT_EQ(short_one.size(), clip->frames()[1].begin) << "one frame: the first, with the tables";
}

// A clip the live stream cannot pace is refused: no pictures, or pictures without times.
TEST(PeerLiveStream, RefusesAClipItCannotPace) {
  EXPECT_FALSE(peer::LiveClip::From({}));
  Bytes no_times = peer::LoadFixture("camera_live.ts");
  // Take the time flags off every video PES header.
  for (size_t at = 0; at < no_times.size(); at += peer::kTsPacket) {
    uint8_t *p = no_times.data() + at;
    // The PES header starts after the adaptation field when there is one.
    const size_t body = (p[3] & 0x20) ? 5 + p[4] : 4;
    // Only video PES headers (stream IDs 0xE0 to 0xEF) are changed. Clearing the top two bits of
    // byte 7 removes their PTS and DTS flags.
    if ((p[1] & 0x40) && body + 9 <= peer::kTsPacket && p[body] == 0 && p[body + 1] == 0 && p[body + 2] == 1 &&
        (p[body + 3] & 0xF0) == 0xE0)
      p[body + 7] &= 0x3F;
  }
  EXPECT_FALSE(peer::LiveClip::From(no_times));
}

// ---------------------------------------------------------------------------------------------
// Local-protocol client against a stand-in engine socket.

TEST(PeerOsrClient, TakesThePlayReplyPastNoticesAndSavesTheMedia) {
  // Client on port 6038, talking to an engine port 6037 that this EngineSide binds. Both ports are
  // fixed, so another process on them breaks the test.
  peer::OsrClient client({6038, 6037});
  ASSERT_TRUE(client.start());
  EngineSide engine(6037);

  ASSERT_TRUE(client.SendPlay(0, "123045256", "1234"));
  auto request = engine.Raw();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->from, Endpoint::Of("127.0.0.1", 6038));
  auto play = peer::ParseLocalMessage(request->bytes);
  ASSERT_TRUE(play);
  EXPECT_EQ(play->type, peer::kMsgPlayReq);
  EXPECT_EQ(play->Text(peer::kVarCamId), "123045256");
  EXPECT_EQ(play->Text(peer::kVarPassword), "1234");
  const peer::LocalTlv *port_tlv = play->Find(peer::kVarMediaPort);
  ASSERT_NE(port_tlv, nullptr);
  uint16_t requested = 0;
  // The requested media port is read in host order, as the request writes it.
  std::memcpy(&requested, port_tlv->value.data(), 2);  // host order
  EXPECT_GE(requested, 40000);
  EXPECT_LT(requested, 60000);
  EXPECT_EQ(client.media_port(0), requested);

  // Notices first, then the reply naming another port, as the engine's own choice.
  const Endpoint viewer = Endpoint::Of("127.0.0.1", 6038);
  // Three notices come before the reply. The client must pass over them while waiting, yet still
  // record them.
  for (uint8_t type : {peer::kMsgLocateRep, peer::kMsgOnlineStatusRep, peer::kMsgLocateResultInd}) {
    engine.socket().SendTo(peer::LocalMessageWriter(type).Add(1, 1, 7).Add(9, 1, 1).Finish(), viewer);
  }
  // A port different from the one requested, to show the client follows the engine's choice.
  const uint16_t chosen = requested == 45000 ? 45001 : 45000;
  const Bytes reply = peer::LocalMessageWriter(peer::kMsgPlayRep)
                          .Add(peer::kVarWindow, 1, 0)
                          .Add(peer::kVarModelId, 1, 5)
                          .Add(peer::kVarResponseCode, 1, 0)
                          .Add(peer::kVarMediaPort, 2, static_cast<uint16_t>(chosen << 8 | chosen >> 8))
                          .Finish();
  ASSERT_TRUE(engine.socket().SendTo(reply, viewer));
  auto got = client.WaitPlayReply(0, kWait);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->failed());
  EXPECT_EQ(got->Be16(peer::kVarMediaPort), chosen);
  EXPECT_EQ(client.media_port(0), chosen);
  // The three notices and the reply.
  EXPECT_EQ(client.messages().size(), 4u);

  const Bytes ts(188 * 10, 0x47);
  // 1316 bytes is seven packets and the remaining 564 is three. The client records each datagram's
  // size.
  ASSERT_TRUE(engine.socket().SendTo(std::span(ts).first(1316), Endpoint::Of("127.0.0.1", chosen)));
  ASSERT_TRUE(engine.socket().SendTo(std::span(ts).subspan(1316), Endpoint::Of("127.0.0.1", chosen)));
  ASSERT_TRUE(client.WaitMediaBytes(0, ts.size(), kWait));
  EXPECT_EQ(client.media_bytes(0), ts);
  EXPECT_EQ(client.media_datagram_sizes(0), (std::vector<size_t>{1316, 564}));

  // A burst as the engine sends when a late retransmission completes many frames at once: the
  // media socket holds it as the viewer's does, however slowly the client's thread reads.
  constexpr size_t kBurst = 1000;
  const Bytes chunk(1316, 0x47);
  // 1000 datagrams of 1316 bytes, 1316000 bytes in all, sent with no pause. The client's media
  // socket must hold them until its thread reads them.
  for (size_t i = 0; i < kBurst; ++i)
    ASSERT_TRUE(engine.socket().SendTo(chunk, Endpoint::Of("127.0.0.1", chosen))) << i;
  EXPECT_TRUE(client.WaitMediaBytes(0, ts.size() + kBurst * chunk.size(), kWait))
      << client.media_bytes(0).size() - ts.size() << " of " << kBurst * chunk.size() << " burst bytes arrived";

  ASSERT_TRUE(client.SendClose());
  auto close = engine.Raw();
  ASSERT_TRUE(close);
  // The close request is compared byte for byte with the writer's own.
  EXPECT_EQ(close->bytes, peer::CloseRequest());
  client.stop();
}

}  // namespace
