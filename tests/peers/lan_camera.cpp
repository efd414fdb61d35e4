/*
 * Builds a camera's answer or notice to the LAN search and moves it over UDP. LanAnswerBytes
 * writes each LanAnswer field at its fixed offset. TakeSearches reads searches from the socket
 * that Open bound, so Open comes first. AnswerFrom and NoticeFrom scramble those bytes and send
 * them from a given local address.
 */
#include "lan_camera.h"

#include <algorithm>

namespace peer {

Bytes LanAnswerBytes(const LanAnswer &a) {
  // The buffer is a.length bytes, but never fewer than 4. put drops writes past the end, so a
  // 51-byte answer keeps the fields up to byte 50 and loses the function bits, versions and client
  // model ID.
  Bytes b(std::max<size_t>(a.length, 4), 0);
  auto put = [&b](size_t at, uint8_t v) {
    if (at < b.size()) b[at] = v;
  };
  put(0, 0x3D);
  put(1, static_cast<uint8_t>(a.length));
  put(2, 7);
  put(3, a.op);
  put(4, 1);
  put(5, kSenderCamera);
  put(6, a.model_id);
  put(7, a.mode);
  for (size_t i = 0; i < a.name.size() && i < 20; ++i) put(8 + i, static_cast<uint8_t>(a.name[i]));
  for (size_t i = 0; i < 3; ++i) put(28 + i, a.cam_id[i]);
  // Big-endian: port 80 becomes 0x00 then 0x50.
  put(31, static_cast<uint8_t>(a.web_port >> 8));
  put(32, static_cast<uint8_t>(a.web_port));
  put(44, a.qrcode_id);
  put(48, a.function_version);
  put(49, a.function_version2);
  put(50, a.usage);
  for (size_t i = 0; i < 7; ++i) put(60 + i, a.bits[i]);
  for (size_t i = 0; i < 4; ++i) {
    // Little-endian: a version of 0x01020304 gives 04 03 02 01 at bytes 70 to 73.
    put(70 + i, static_cast<uint8_t>(a.fw_version >> (8 * i)));
    put(74 + i, static_cast<uint8_t>(a.config_version >> (8 * i)));
    put(78 + i, static_cast<uint8_t>(a.client_model_id[i]));
  }
  return b;
}

bool LanCamera::Open(Endpoint listen) { return listen_.Bind(listen); }

std::vector<Received> LanCamera::TakeSearches(std::chrono::milliseconds wait) {
  std::vector<Received> out;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The first datagram may take the whole remaining wait. After that, each further one gets only
    // 20 ms, so a burst is gathered and the loop ends soon after it stops.
    auto d = listen_.ReceiveWithin(out.empty() ? std::max(left, std::chrono::milliseconds(0))
                                               : std::chrono::milliseconds(20));
    if (!d) break;
    Received r{listen_.Local(), d->from, d->bytes, {}, Clock::now()};
    // A datagram that does not unscramble is still kept, with plain left empty.
    if (auto plain = Unscrambled(d->bytes)) r.plain = *plain;
    out.push_back(std::move(r));
  }
  return out;
}

bool LanCamera::AnswerFrom(uint32_t from_ip, Endpoint to, const LanAnswer &a) {
  UdpSocket s;
  // Port 0 lets the system pick the source port. Binding to from_ip makes the answer leave from
  // that address.
  if (!s.Bind({from_ip, 0})) return false;
  return s.SendTo(Scrambled(LanAnswerBytes(a)), to);
}

// A notice carries the same bytes as an answer; only the destination differs.
bool LanCamera::NoticeFrom(uint32_t from_ip, Endpoint to, const LanAnswer &a) { return AnswerFrom(from_ip, to, a); }

}  // namespace peer
