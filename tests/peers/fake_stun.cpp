/*
 * Builds STUN Binding Responses, in correct and deliberately broken shapes, and serves them from
 * UDP sockets that a test pumps. FakeStunServer reads Binding Requests on its first two sockets,
 * records each one, and answers with the form set for that socket; kFromOtherPort answers come
 * from the third socket. FakeStunListServer unscrambles op-8 requests and answers with a scrambled
 * address list. Both go through PumpSockets, so answers go out only while a test is inside Pump.
 */
#include "fake_stun.h"

#include <arpa/inet.h>

#include <cstring>
#include <thread>

#include "peer_wire.h"

namespace peer {
namespace {

// Writes most significant byte first, the order the STUN header and attributes use.
void Put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// The length field holds the unpadded value size. Zeros then pad the body to a 4-byte boundary, so
// an 11-byte value adds 4+11+1 = 16 bytes.
void PutAttr(Bytes &b, uint16_t type, const Bytes &value) {
  Put16(b, type);
  Put16(b, static_cast<uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  while (b.size() % 4 != 0) b.push_back(0);
}

// The IPv4 address value is a zero byte, family 1, the port, then the four address bytes. In the
// XOR form, the port is XORed with 0x2112 and the address with 0x2112A442; `id` plays no part for
// IPv4.
Bytes AddressValue(Endpoint e, bool xored, const std::array<uint8_t, 16> &id) {
  Bytes v{0, 1};
  uint16_t port = e.port;
  uint32_t ip = ntohl(e.ip);
  if (xored) {
    port ^= 0x2112;
    ip ^= 0x2112A442u;
  }
  (void)id;
  Put16(v, port);
  v.push_back(static_cast<uint8_t>(ip >> 24));
  v.push_back(static_cast<uint8_t>(ip >> 16));
  v.push_back(static_cast<uint8_t>(ip >> 8));
  v.push_back(static_cast<uint8_t>(ip));
  return v;
}

// The 20-byte header is type, body length, then the 16 bytes taken from request bytes 4-19, which
// are echoed unchanged.
Bytes Message(uint16_t type, const std::array<uint8_t, 16> &id, const Bytes &body) {
  Bytes b;
  Put16(b, type);
  Put16(b, static_cast<uint16_t>(body.size()));
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

template <typename Each>
int PumpSockets(std::span<UdpSocket> socks, std::chrono::milliseconds wait, Each each) {
  // The deadline only bounds the wait for the first datagram. Once something has arrived, the loop
  // keeps draining every 20 ms until a pass finds nothing, so a whole burst is answered in one
  // call.
  const auto deadline = Clock::now() + wait;
  int n = 0;
  for (;;) {
    bool any = false;
    for (size_t i = 0; i < socks.size(); ++i) {
      if (!socks[i].IsOpen()) continue;
      while (auto d = socks[i].Receive()) {
        any = true;
        ++n;
        each(static_cast<int>(i), *d);
      }
    }
    if (n > 0 && !any) return n;
    if (Clock::now() >= deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(n > 0 ? 20 : 5));
  }
}

}  // namespace

std::optional<std::array<uint8_t, 16>> ReadBindingRequest(std::span<const uint8_t> bytes) {
  // Only the type and the minimum size are checked; the declared length is not.
  if (bytes.size() < 20 || bytes[0] != 0 || bytes[1] != 1) return std::nullopt;
  std::array<uint8_t, 16> id{};
  std::memcpy(id.data(), bytes.data() + 4, 16);
  return id;
}

Bytes StunAnswer(const std::array<uint8_t, 16> &id, Endpoint mapped, StunForm form) {
  Bytes body;
  switch (form) {
    case StunForm::kMapped:
    case StunForm::kFromOtherPort:
      PutAttr(body, 0x0001, AddressValue(mapped, false, id));
      return Message(0x0101, id, body);
    case StunForm::kXorFirst:
      PutAttr(body, 0x8020, AddressValue(mapped, true, id));
      PutAttr(body, 0x0001, AddressValue(mapped, false, id));
      return Message(0x0101, id, body);
    case StunForm::kPadded: {
      const char software[] = "fake stun 1";  // 11 bytes: padded to 12
      PutAttr(body, 0x8022, Bytes(software, software + 11));
      PutAttr(body, 0x0008, Bytes(20, 0xAB));
      PutAttr(body, 0x0001, AddressValue(mapped, false, id));
      return Message(0x0101, id, body);
    }
    case StunForm::kUnknownMandatory:
      PutAttr(body, 0x0033, Bytes{1, 2, 3, 4});
      PutAttr(body, 0x0001, AddressValue(mapped, false, id));
      return Message(0x0101, id, body);
    case StunForm::kErrorResponse:
      // The ERROR-CODE value is two zero bytes, class 4 and number 0 (that is, 400), then a 4-byte
      // reason.
      PutAttr(body, 0x0009, Bytes{0, 0, 4, 0, 'B', 'a', 'd', ' '});
      return Message(0x0111, id, body);
    case StunForm::kShort22: {
      // The 20-byte header plus a 2-byte body gives the 22-byte datagram.
      Bytes b = Message(0x0101, id, Bytes{0, 0});
      b[3] = 2;
      return b;
    }
    case StunForm::kRequestType:
      return Message(0x0001, id, Bytes{});
    case StunForm::kWrongId: {
      std::array<uint8_t, 16> other = id;
      // Flipping one byte makes the echoed transaction ID differ from the request's.
      other[0] ^= 0xFF;
      PutAttr(body, 0x0001, AddressValue(mapped, false, other));
      return Message(0x0101, other, body);
    }
    case StunForm::kSilent:
      return {};
  }
  return {};
}

FakeStunServer::FakeStunServer(StunServerKnobs knobs) : knobs_(std::move(knobs)) {}

bool FakeStunServer::Bind() {
  for (int i = 0; i < 3; ++i)
    if (!socks_[i].Bind(Endpoint{knobs_.ip, static_cast<uint16_t>(knobs_.port + i)})) return false;
  return true;
}

int FakeStunServer::Pump(std::chrono::milliseconds wait) {
  // Only the first two sockets are read; the third one only sends.
  return PumpSockets(std::span<UdpSocket>(socks_, 2), wait, [&](int which, const Datagram &d) {
    auto id = ReadBindingRequest(d.bytes);
    if (!id) return;
    // Every request is recorded, including those the silent form leaves unanswered.
    seen_.push_back(Seen{which, d.from, *id});
    const StunForm form = which == 0 ? knobs_.primary : knobs_.secondary;
    if (form == StunForm::kSilent) return;
    const Bytes answer = StunAnswer(*id, knobs_.mapped.value_or(d.from), form);
    const UdpSocket &out = form == StunForm::kFromOtherPort ? socks_[2] : socks_[which];
    out.SendTo(answer, d.from);
  });
}

FakeStunListServer::FakeStunListServer(StunListKnobs knobs) : knobs_(std::move(knobs)) {}

bool FakeStunListServer::Bind() {
  if (!sock_.Bind(knobs_.at)) return false;
  if (knobs_.answer_from && !stranger_.Bind(*knobs_.answer_from)) return false;
  return true;
}

int FakeStunListServer::Pump(std::chrono::milliseconds wait) {
  return PumpSockets(std::span<UdpSocket>(&sock_, 1), wait, [&](int, const Datagram &d) {
    auto plain = Unscrambled(d.bytes);
    if (!plain || plain->size() < 6 || (*plain)[3] != 8) return;
    requests_.push_back(*plain);
    if (knobs_.silent) return;
    // The answer is byte 2 echoed from the request, then the opcode, 1, 0x99, and the announced
    // count, which may disagree with the number of addresses that follow.
    Bytes a(7, 0);
    a[1] = 0;  // set below
    a[2] = (*plain)[2];
    a[3] = knobs_.opcode;
    a[4] = 1;
    a[5] = 0x99;
    a[6] = knobs_.announced_count;
    for (uint32_t ip : knobs_.addresses) {
      const size_t at = a.size();
      a.resize(at + 4);
      PutIp(a, at, ip);
    }
    a.resize(a.size() + 2);  // the scrambling's own bytes
    // The length byte counts the whole answer, so two addresses give 7+8+2 = 17.
    a[1] = static_cast<uint8_t>(a.size());
    const Bytes wire = Scrambled(a);
    (knobs_.answer_from ? stranger_ : sock_).SendTo(wire, d.from);
  });
}

}  // namespace peer
