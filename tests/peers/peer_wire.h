// Answers that a camera and the rendezvous servers both give (port information), the servers' own
// answers, and the faults a peer can put into any answer. Built on the peers' camera codec, never on
// the engine's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "camera_codec.h"
#include "peer_net.h"

namespace peer {

// Opcodes the peers speak (byte 3 of a camera datagram).
enum Op : uint8_t {
  kPortInfoReq = 4,
  kPortInfoResp = 5,
  kWanInfoReq = 6,
  kWanInfoResp = 7,
  kGetSettings = 16,
  kGetSettingsResp = 17,
  kGetSettingsFail = 18,
  kPortQueryReject = 21,
  kTry = 100,
  kUse = 101,
  kConf = 102,
  kFail = 103,
  kLoginReq = 104,
  kLoginChallenge = 105,
  kLoginDigest = 106,
  kLoginOk = 107,
  kLoginFail = 108,
  kControlReq = 109,
  kPlayReq = 110,
  kErrorOp = 111,
  kPlayMobileReq = 113,
  kStop = 120,
  kPause = 121,
  kResume = 122,
  kClose = 123,
  kKeepAlive = 124,
  kKeepAliveResp = 125,
  kControlConf = 126,
  kControlFail = 127,
  kGetCamTime = 128,
  kGetCamTimeResp = 129,
  kMotorControl = 134,
  kPatrolControl = 135,
  kPatrolControlResp = 136,
  kGetPatrolSettings = 137,
  kGetPatrolSettingsResp = 138,
  kDiDetected = 151,
  kAudioStart = 176,
  kAudioStop = 177,
  kAudioOnInd = 178,
  kAudioOffInd = 179,
  kCamStatusReport = 180,
  kCamStatusAck = 181,
  kLocateReq = 200,
};

constexpr uint8_t kSenderServer = 0x99;
// Marker words at the head of media-channel datagrams, as they stand on the wire.
constexpr std::array<uint8_t, 4> kControlMarker{0x99, 0x99, 0x99, 0x99};
constexpr std::array<uint8_t, 4> kRobustMarker{0x21, 0x43, 0x65, 0x87};

bool StartsWith(std::span<const uint8_t> bytes, const std::array<uint8_t, 4> &marker);

// The four OSR ID bytes at `at`; zeros when the datagram is too short to hold them.
inline std::array<uint8_t, 4> OsrAt(std::span<const uint8_t> p, size_t at) {
  std::array<uint8_t, 4> osr{};
  if (p.size() >= at + 4) std::copy_n(p.begin() + static_cast<long>(at), 4, osr.begin());
  return osr;
}

// How a peer answers one kind of request.
enum class Answer : uint8_t {
  kAnswer,  // the normal answer
  kRefuse,  // the refusal the protocol has for it (18, 21, FAIL_OP, Error_OP, ...)
  kSilent,  // nothing
};

// Something wrong with an answer, to see the engine drop it and keep waiting.
enum class FaultKind : uint8_t {
  kNone,
  kSilent,        // not sent at all
  kBadChecksum,   // last byte off by one
  kShort,         // cut to 16 bytes (scrambled over what is left, so the checksum holds)
  kWrongSender,   // sender byte 0x88
  kWrongOsr,      // OSR ID bytes inverted
  kWrongSeq,      // sequence + 1
  kWrongCamId,    // camera ID bytes inverted
  kSpoofSource,   // sent from the peer's spoof address instead of its own
};

// A fault for the answers to one request opcode; `times` answers are affected, -1 all of them.
// With `exchange` at 0 or more only that exchange is affected (the camera numbers its exchanges,
// one per engine address and OSR ID, in the order their first probe came).
struct Fault {
  FaultKind kind = FaultKind::kNone;
  int times = -1;
  int exchange = -1;
};

using FaultTable = std::map<uint8_t, Fault>;

// Takes one use of the fault for `request_op` in `exchange` (-1: no exchange), counting `times`
// down; kNone when none applies.
FaultKind TakeFault(FaultTable &table, uint8_t request_op, int exchange = -1);

// A finished answer: the bytes for the wire, and whether and from where they go.
struct WireAnswer {
  Bytes bytes;
  bool send = true;
  bool from_spoof = false;
};

// Applies the fault to a plain answer and scrambles it. osr_at is where the OSR ID sits in this form.
WireAnswer FinishAnswer(Bytes plain, FaultKind fault, size_t osr_at = 9);
// The same for a control message over the media channel: the marker, then the scrambled inner datagram.
WireAnswer FinishMediaControl(Bytes inner, FaultKind fault);

// What the rendezvous servers know about a camera, and what the camera tells about itself in its
// port-information answer. Addresses in network order, ports in host order.
struct CameraRegistration {
  std::array<uint8_t, 3> cam_id{};
  Endpoint lan;
  Endpoint wan;
  uint8_t nat_type = 3;
  uint16_t port_step = 0;
  uint8_t function_version = 0x11;
  uint8_t model_id = 5;
  bool upnp = false;
  uint8_t register_group = 3;
  std::array<uint8_t, 7> function_bits{1, 2, 3, 4, 5, 6, 7};
  uint32_t fw_version = 0x01020304;
  uint32_t config_version = 7;
  std::array<char, 4> client_model_id{'O', 'S', 'T', '1'};
};

// Port-information answer (44 bytes, opcode 5) to a plain request, from `sender` (camera or server):
// sequence, camera ID and OSR ID (bytes 30-33) as asked. `refuse` gives opcode 21 instead.
Bytes PortInfoAnswer(std::span<const uint8_t> request, const CameraRegistration &camera, uint8_t sender, bool refuse);

// Public-address answer (28 bytes, opcode 7) telling `seen` as the request's source.
Bytes WanInfoAnswer(std::span<const uint8_t> request, Endpoint seen);

struct LocateFacts {
  bool registered = false;         // this server holds the camera (else its address is 0)
  uint32_t updated_time = 5;       // seconds since the camera registered
  uint8_t not_allowed_reason = 0;  // 0..4
  size_t length = 60;              // 60, 48 or 40 (or shorter)
};

// Lookup answer to a plain 60-byte request, in the server's form: `updated_time` and the versions
// little-endian, the not-allowed reason in bits 1-4 of byte 26.
Bytes LocateAnswer(std::span<const uint8_t> request, const CameraRegistration &camera, const LocateFacts &facts);

// Reads a plain lookup answer's fields the engine reads (for the peers' own tests).
struct LocateView {
  std::array<uint8_t, 3> cam_id{};
  uint32_t cam_ip = 0;
  uint32_t updated_time = 0;
  uint8_t nat_type = 0, model_id = 0, function_version = 0, not_allowed_reason = 0;
  bool upnp = false;
  uint32_t cam_wan_ip = 0;
};
std::optional<LocateView> ReadLocateAnswer(std::span<const uint8_t> plain);

// Requests as the engine builds them, for the peers' own tests (plain, before scrambling).
Bytes EngineWanInfoRequest(uint8_t seq);
Bytes EngineLocateRequest(const std::array<uint8_t, 3> &cam_id, uint8_t seq);
Bytes EnginePortInfoRequest(const std::array<uint8_t, 3> &cam_id, uint8_t seq, const std::array<uint8_t, 4> &osr);

// Scrambled copy (the peers' codec); the input is left alone.
Bytes Scrambled(Bytes plain);
// Unscrambled copy, or nullopt when the checksum fails.
std::optional<Bytes> Unscrambled(std::span<const uint8_t> wire);

void PutBe16(Bytes &b, size_t at, uint16_t v);
void PutBe32(Bytes &b, size_t at, uint32_t v);
void PutLe32(Bytes &b, size_t at, uint32_t v);
uint16_t GetBe16(std::span<const uint8_t> b, size_t at);
uint32_t GetBe32(std::span<const uint8_t> b, size_t at);
uint32_t GetLe32(std::span<const uint8_t> b, size_t at);
// Network-order address bytes as they travel (the value as held in memory).
void PutIp(Bytes &b, size_t at, uint32_t ip_net);
uint32_t GetIp(std::span<const uint8_t> b, size_t at);

}  // namespace peer
