/*
 * Builds and reads the plain, unscrambled camera datagrams the test peers exchange. HeaderOf lays
 * out the common head (random key byte, length, sequence, opcode, version, sender, three-byte
 * camera ID), and each answer builder fills fixed offsets after it. A peer's usual path is
 * request, then a builder such as PortInfoAnswer, then TakeFault for the request's opcode, then
 * FinishAnswer, which applies that fault and runs the peers' Scramble. The Put and Get helpers at
 * the end read and write big-endian, little-endian and as-held fields at an offset without bounds
 * checks, so callers size the buffer first.
 */
#include "peer_wire.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace peer {
namespace {

uint8_t RandomKey() {
  // One generator per thread, seeded once, so peer threads never share its state; the key is the
  // low 8 bits of each draw.
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<uint8_t>(rng());
}

void Invert(Bytes &b, size_t at, size_t n) {
  // Stops at the end of the buffer. For example, a 12-byte datagram with at 9 and n 4 has only
  // bytes 9 to 11 inverted.
  for (size_t i = at; i < at + n && i < b.size(); ++i) b[i] = static_cast<uint8_t>(~b[i]);
}

Bytes HeaderOf(size_t length, uint8_t op, uint8_t seq, uint8_t sender, const std::array<uint8_t, 3> &cam_id,
               uint8_t version = 1) {
  // The camera ID goes to bytes 6 to 8, so length must be at least 9; byte 1 keeps only the low 8
  // bits of length.
  Bytes d(length, 0);
  d[0] = RandomKey();
  d[1] = static_cast<uint8_t>(length);
  d[2] = seq;
  d[3] = op;
  d[4] = version;
  d[5] = sender;
  std::copy(cam_id.begin(), cam_id.end(), d.begin() + 6);
  return d;
}

std::array<uint8_t, 3> CamIdOf(std::span<const uint8_t> request) {
  std::array<uint8_t, 3> id{};
  // A request shorter than 9 bytes gives an all-zero ID.
  if (request.size() >= 9) std::copy_n(request.begin() + 6, 3, id.begin());
  return id;
}

}  // namespace

bool StartsWith(std::span<const uint8_t> bytes, const std::array<uint8_t, 4> &marker) {
  return bytes.size() >= 4 && std::equal(marker.begin(), marker.end(), bytes.begin());
}

FaultKind TakeFault(FaultTable &table, uint8_t request_op, int exchange) {
  auto it = table.find(request_op);
  // times 0 means used up; -1 never reaches 0 because only positive counts are decreased.
  if (it == table.end() || it->second.times == 0) return FaultKind::kNone;
  // With exchange set to 2, a call for exchange 1 gets kNone and leaves times unchanged.
  if (it->second.exchange >= 0 && it->second.exchange != exchange) return FaultKind::kNone;
  if (it->second.times > 0) --it->second.times;
  return it->second.kind;
}

WireAnswer FinishAnswer(Bytes plain, FaultKind fault, size_t osr_at) {
  WireAnswer out;
  // Faults are applied before scrambling, so the checksum covers the change and only the content
  // is wrong. kBadChecksum is the one fault applied after scrambling.
  switch (fault) {
    case FaultKind::kSilent: out.send = false; break;
    case FaultKind::kWrongSender: if (plain.size() > 5) plain[5] = kSenderEngine; break;
    case FaultKind::kWrongOsr: Invert(plain, osr_at, 4); break;
    case FaultKind::kWrongSeq: if (plain.size() > 2) ++plain[2]; break;
    case FaultKind::kWrongCamId: Invert(plain, 6, 3); break;
    case FaultKind::kShort:
      // A 44-byte answer becomes 16 bytes and its length byte 16; anything already 16 bytes or
      // shorter keeps its size.
      plain.resize(std::min<size_t>(plain.size(), 16));
      if (plain.size() > 1) plain[1] = static_cast<uint8_t>(plain.size());
      break;
    case FaultKind::kSpoofSource: out.from_spoof = true; break;
    case FaultKind::kNone:
    case FaultKind::kBadChecksum: break;
  }
  Scramble(plain);
  // Changed after Scramble, so the datagram fails only its checksum.
  if (fault == FaultKind::kBadChecksum && !plain.empty()) ++plain.back();
  out.bytes = std::move(plain);
  return out;
}

WireAnswer FinishMediaControl(Bytes inner, FaultKind fault) {
  WireAnswer out = FinishAnswer(std::move(inner), fault);
  // The marker goes in after scrambling, so it stands in the clear at the head of the wire bytes.
  out.bytes.insert(out.bytes.begin(), kControlMarker.begin(), kControlMarker.end());
  return out;
}

Bytes PortInfoAnswer(std::span<const uint8_t> request, const CameraRegistration &camera, uint8_t sender, bool refuse) {
  const uint8_t seq = request.size() > 2 ? request[2] : 0;
  Bytes d = HeaderOf(44, refuse ? kPortQueryReject : kPortInfoResp, seq, sender, CamIdOf(request));
  // The OSR ID is echoed from the request's bytes 30 to 33 when it has them, in the refusal as
  // well.
  if (request.size() >= 34) std::copy_n(request.begin() + 30, 4, d.begin() + 30);
  // A refusal carries only the header and the echoed OSR ID.
  if (refuse) return d;
  // Addresses are copied in network order; ports are written big-endian.
  PutIp(d, 9, camera.lan.ip);
  PutBe16(d, 13, camera.lan.port);
  PutIp(d, 15, camera.wan.ip);
  PutBe16(d, 19, camera.wan.port);
  d[27] = camera.nat_type;
  PutBe16(d, 28, camera.port_step);
  d[38] = camera.function_version;
  return d;
}

Bytes WanInfoAnswer(std::span<const uint8_t> request, Endpoint seen) {
  const uint8_t seq = request.size() > 2 ? request[2] : 0;
  Bytes d = HeaderOf(28, kWanInfoResp, seq, kSenderServer, {});
  PutIp(d, 6, seen.ip);
  PutBe16(d, 10, seen.port);
  return d;
}

Bytes LocateAnswer(std::span<const uint8_t> request, const CameraRegistration &camera, const LocateFacts &facts) {
  const uint8_t seq = request.size() > 2 ? request[2] : 0;
  // Built at full size, then cut: a short answer is the head of a full one.
  Bytes d = HeaderOf(60, kLocateReq, seq, kSenderServer, CamIdOf(request), 3);
  // Unregistered leaves the address at 0; the WAN address is used unless it is 0, then the LAN
  // address.
  if (facts.registered) PutIp(d, 9, camera.wan.ip != 0 ? camera.wan.ip : camera.lan.ip);
  PutLe32(d, 16, facts.updated_time);
  d[24] = camera.nat_type;
  d[25] = camera.model_id;
  // Bit 0 is UPnP and bits 1 to 4 the reason; UPnP with reason 3 gives 1 | 6 = 7.
  d[26] = static_cast<uint8_t>((camera.upnp ? 1 : 0) | (facts.not_allowed_reason & 0x0F) << 1);
  d[27] = camera.function_version;
  PutIp(d, 28, camera.wan.ip);
  d[32] = camera.register_group;
  std::copy(camera.function_bits.begin(), camera.function_bits.end(), d.begin() + 33);
  PutLe32(d, 44, camera.fw_version);
  PutLe32(d, 48, camera.config_version);
  std::copy(camera.client_model_id.begin(), camera.client_model_id.end(), d.begin() + 52);
  // A length of 8 becomes 16 and 100 becomes 60; byte 1 is rewritten to match.
  const size_t length = std::clamp<size_t>(facts.length, 16, 60);
  d.resize(length);
  d[1] = static_cast<uint8_t>(length);
  // The last two bytes belong to the scrambler; an answer cut short loses what stood there.
  d[length - 2] = 0;
  d[length - 1] = 0;
  return d;
}

std::optional<LocateView> ReadLocateAnswer(std::span<const uint8_t> p) {
  // Answers under 34 bytes give nullopt.
  if (p.size() < 34) return std::nullopt;
  LocateView v;
  std::copy_n(p.begin() + 6, 3, v.cam_id.begin());
  v.cam_ip = GetIp(p, 9);
  v.updated_time = GetLe32(p, 16);
  v.nat_type = p[24];
  v.model_id = p[25];
  v.upnp = p[26] & 1;
  // Undoes the packing of byte 26 in LocateAnswer.
  v.not_allowed_reason = static_cast<uint8_t>((p[26] >> 1) & 0x0F);
  v.function_version = p[27];
  v.cam_wan_ip = GetIp(p, 28);
  return v;
}

Bytes EngineWanInfoRequest(uint8_t seq) { return HeaderOf(28, kWanInfoReq, seq, kSenderEngine, {}); }

Bytes EngineLocateRequest(const std::array<uint8_t, 3> &cam_id, uint8_t seq) {
  Bytes d = HeaderOf(60, kLocateReq, seq, kSenderEngine, cam_id, 3);
  d[32] = 3;
  return d;
}

Bytes EnginePortInfoRequest(const std::array<uint8_t, 3> &cam_id, uint8_t seq, const std::array<uint8_t, 4> &osr) {
  Bytes d = HeaderOf(44, kPortInfoReq, seq, kSenderEngine, cam_id);
  std::copy(osr.begin(), osr.end(), d.begin() + 30);
  d[38] = 0x33;
  return d;
}

Bytes Scrambled(Bytes plain) {
  Scramble(plain);
  return plain;
}

std::optional<Bytes> Unscrambled(std::span<const uint8_t> wire) {
  // Works on a copy because Unscramble changes its buffer in place and the input is const.
  Bytes copy(wire.begin(), wire.end());
  if (!Unscramble(copy)) return std::nullopt;
  return copy;
}

void PutBe16(Bytes &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void PutBe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutLe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes 0x1F 0x40 read as 8000.
uint16_t GetBe16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

uint32_t GetBe32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

uint32_t GetLe32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at + 3]) << 24 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 1]) << 8 | b[at];
}

// memcpy keeps the in-memory byte order, so a network-order value lands exactly as it travels,
// whatever the host's endianness.
void PutIp(Bytes &b, size_t at, uint32_t ip_net) { std::memcpy(b.data() + at, &ip_net, 4); }

uint32_t GetIp(std::span<const uint8_t> b, size_t at) {
  uint32_t ip = 0;
  std::memcpy(&ip, b.data() + at, 4);
  return ip;
}

}  // namespace peer
