#include "forged_requests.h"

#include <algorithm>
#include <cstring>

namespace peer {
namespace {

// Variables the viewer's requests carry, for TLVs added at random.
constexpr uint8_t kKnownVars[] = {1,   2,   3,   8,   11,  41,  42,  44,  50,  51,  77,  81,  105,
                                  106, 177, 178, 209, 216, 224, 226, 227, 228, 229, 249, 252};

// The engine takes a host-order value of `size` bytes; the low bytes of `value`, as the viewer
// writes them.
Bytes HostOrder(uint32_t value, size_t size) {
  Bytes b(size);
  std::memcpy(b.data(), &value, size);
  return b;
}

Bytes Text(const std::string &t) {
  Bytes b(t.begin(), t.end());
  b.push_back(0);
  return b;
}

}  // namespace

RequestForger::RequestForger(ForgeryKnobs knobs) : k_(std::move(knobs)), rng_(k_.seed) {}

uint8_t RequestForger::AllowedType() {
  for (;;) {
    const auto t = static_cast<uint8_t>(Below(256));
    if (k_.never.count(t) == 0) return t;
  }
}

// One of the requests the viewer's link writes, for the forger's window and camera.
RequestForger::Draft RequestForger::Real() {
  const uint8_t w = k_.window;
  auto u8 = [](uint8_t var, uint8_t v) { return Tlv{var, 1, {v}}; };
  auto text = [](uint8_t var, const std::string &t) { return Tlv{var, static_cast<uint8_t>(t.size() + 1), Text(t)}; };
  const Tlv window = u8(1, w), cam = text(2, k_.cam_id), password = text(3, k_.password);
  const auto port = static_cast<uint16_t>(40000 + Below(20000));
  const Tlv media_port{8, 2, HostOrder(port, 2)};
  switch (Below(17)) {
    case 0:  // a play, whose type the mutation below always changes
      return {3, {window, cam, password, u8(209, 0), media_port}};
    case 1:  // an SD-card playback start
      return {80, {window, cam, password, text(105, "20240101/120000.crf"), media_port}};
    case 2:  // its stop
      return {82, {window, cam, password, text(105, "20240101/120000.crf"), {8, 2, HostOrder(0, 2)}}};
    case 3:  // the recordings list
      return {78, {window, cam, password, u8(106, static_cast<uint8_t>(Below(2)))}};
    case 4:
      return {53, {window, cam, password, text(105, "20240101/120000.crf"), u8(106, 1)}};
    case 5: {  // a delete, the recording number big-endian
      const uint32_t n = Below(1000);
      return {156, {window, cam, {227, 4, {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}}}};
    }
    case 6:
      return {static_cast<uint8_t>(Chance(50) ? 85 : 135), {window, cam, password}};
    case 7:  // talk-back on or off
      return {142, {window, u8(177, static_cast<uint8_t>(Below(2)))}};
    case 8: {  // 800 bytes of talk-back, announced by their length's low byte
      Bytes audio(800);
      for (uint8_t &b : audio) b = static_cast<uint8_t>(Below(256));
      return {144, {window, {178, static_cast<uint8_t>(audio.size()), audio}}};
    }
    case 9:  // a pan/tilt move
      return {32, {window, u8(41, static_cast<uint8_t>(Below(12))), u8(42, static_cast<uint8_t>(Below(6)))}};
    case 10:  // a patrol command and its settings read
      return {static_cast<uint8_t>(Chance(50) ? 33 : 35), {window, u8(50, static_cast<uint8_t>(Below(13))),
                                                             u8(51, static_cast<uint8_t>(Below(5))), u8(44, 5)}};
    case 11:  // the camera's time, a resume, the motor question
      return {static_cast<uint8_t>(Chance(34) ? 21 : Chance(50) ? 7 : 86), {window}};
    case 12:  // a settings read in the job window
      return {11, {u8(1, 6), cam, password}};
    case 13:  // the online check of the camera
      return {19, {u8(1, 6), cam}};
    case 14:  // the engine ping, the LAN search
      return {static_cast<uint8_t>(Chance(50) ? 56 : 15), {u8(1, Chance(50) ? w : 7)}};
    case 15:  // RS-485 settings read and patrol write
      return {static_cast<uint8_t>(Chance(50) ? 63 : 67), {window, u8(81, 4)}};
    default: {  // anything at all
      Draft d{AllowedType(), {}};
      const uint32_t n = Below(6);
      for (uint32_t i = 0; i < n; ++i) {
        Bytes v(Below(12));
        for (uint8_t &b : v) b = static_cast<uint8_t>(Below(256));
        d.tlvs.push_back({static_cast<uint8_t>(Below(256)), static_cast<uint8_t>(v.size()), v});
      }
      return d;
    }
  }
}

void RequestForger::Mutate(Draft &d) {
  const uint32_t rounds = Below(4);
  for (uint32_t r = 0; r < rounds; ++r) {
    switch (Below(9)) {
      case 0:
        d.type = AllowedType();
        break;
      case 1:  // a window of its own, mostly one the viewer uses
        for (Tlv &t : d.tlvs)
          if (t.var == 1) t.value = {static_cast<uint8_t>(Chance(80) ? Below(8) : Below(256))};
        break;
      case 2:  // bytes of a value turned
        if (!d.tlvs.empty()) {
          Tlv &t = d.tlvs[Below(static_cast<uint32_t>(d.tlvs.size()))];
          if (!t.value.empty()) t.value[Below(static_cast<uint32_t>(t.value.size()))] ^= static_cast<uint8_t>(1 + Below(255));
        }
        break;
      case 3: {  // a TLV added
        Bytes v(Below(40));
        for (uint8_t &b : v) b = static_cast<uint8_t>(Below(256));
        const uint8_t var = Chance(70) ? kKnownVars[Below(sizeof kKnownVars)] : static_cast<uint8_t>(Below(256));
        d.tlvs.insert(d.tlvs.begin() + Below(static_cast<uint32_t>(d.tlvs.size() + 1)),
                      Tlv{var, static_cast<uint8_t>(v.size()), v});
        break;
      }
      case 4:  // a TLV dropped
        if (!d.tlvs.empty()) d.tlvs.erase(d.tlvs.begin() + Below(static_cast<uint32_t>(d.tlvs.size())));
        break;
      case 5:  // a TLV repeated
        if (!d.tlvs.empty()) d.tlvs.push_back(d.tlvs[Below(static_cast<uint32_t>(d.tlvs.size()))]);
        break;
      case 6:  // a length byte that does not match its value
        if (!d.tlvs.empty()) d.tlvs[Below(static_cast<uint32_t>(d.tlvs.size()))].len = static_cast<uint8_t>(Below(256));
        break;
      case 7:  // a value cut short
        if (!d.tlvs.empty()) {
          Tlv &t = d.tlvs[Below(static_cast<uint32_t>(d.tlvs.size()))];
          t.value.resize(Below(static_cast<uint32_t>(t.value.size() + 1)));
        }
        break;
      default:  // the TLVs in another order
        std::shuffle(d.tlvs.begin(), d.tlvs.end(), rng_);
        break;
    }
  }
  // A play is never sent as one; any other type the caller must not see is drawn again.
  if (d.type == 3 || k_.never.count(d.type) != 0) d.type = AllowedType();
}

Bytes RequestForger::Write(const Draft &d) {
  Bytes out{0xAB, 0xCD, 0, 0, 1, d.type};
  for (const Tlv &t : d.tlvs) {
    out.push_back(t.var);
    out.push_back(t.len);
    out.insert(out.end(), t.value.begin(), t.value.end());
  }
  if (Chance(90)) out.insert(out.end(), {0xFE, 0x01, 0x00});
  if (Chance(5)) out.resize(6 + Below(static_cast<uint32_t>(out.size() - 5)));  // cut anywhere
  // The header's length counts what follows it; now and then it does not.
  size_t length = out.size() - 4;
  if (Chance(5)) length = Below(0x10000);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return out;
}

Bytes RequestForger::Next() {
  Draft d = Real();
  Mutate(d);
  return Write(d);
}

}  // namespace peer
