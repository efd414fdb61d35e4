/*
 * Writes viewer-style local messages and reads the engine's replies. LocalMessageWriter appends
 * TLVs after a 6-byte header, and Finish adds the closing TLV and fills in the length; PlayRequest
 * and StopRequest chain these calls. ParseLocalMessage walks the TLVs using the engine's special
 * length rules. LocalMessage's getters pick values out by variable, and ReceiveWaitingMessages
 * drains a socket without blocking.
 */
#include "local_message.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace peer {

// The length bytes start as 0 and are filled in by Finish.
LocalMessageWriter::LocalMessageWriter(uint8_t type) : bytes_{0xAB, 0xCD, 0, 0, 1, type} {}

LocalMessageWriter &LocalMessageWriter::Add(uint8_t var, int size, uint32_t value, const char *text) {
  if (size == 1 || size == 2 || size == 4) {
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);  // the low bytes in this host's order, as the viewer writes them
    bytes_.push_back(var);
    bytes_.push_back(static_cast<uint8_t>(size));
    // Detects host byte order: little-endian keeps the low bytes first, big-endian at the end.
    // Value 0x1234 at size 2 gives 34 12 on a little-endian host.
    const bool little = raw[0] == static_cast<uint8_t>(value);
    for (int i = 0; i < size; ++i) bytes_.push_back(little ? raw[i] : raw[4 - size + i]);
  } else if (size == 8 && text != nullptr) {
    // The length byte holds characters + 1; a text never exceeds 254 characters.
    const size_t n = std::min<size_t>(std::strlen(text), 254);
    bytes_.push_back(var);
    bytes_.push_back(static_cast<uint8_t>(n + 1));
    bytes_.insert(bytes_.end(), text, text + n);
    // The NUL makes the value n+1 bytes, matching the length byte. An empty text becomes a
    // length-1 TLV holding a lone 0.
    bytes_.push_back(0);
  }
  return *this;
}

LocalMessageWriter &LocalMessageWriter::AddText(uint8_t var, std::string_view text) {
  // The copy supplies the NUL that Add's strlen needs; a text with an embedded NUL is cut there.
  const std::string copy(text);
  return Add(var, 8, 0, copy.c_str());
}

LocalMessageWriter &LocalMessageWriter::AddBlock(uint8_t var, std::span<const uint8_t> bytes) {
  bytes_.push_back(var);
  // Only the low byte of the size is written: a 300-byte block announces 44.
  bytes_.push_back(static_cast<uint8_t>(bytes.size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes LocalMessageWriter::Finish() {
  // Works on a copy, so bytes_ is unchanged and Finish can be called again.
  Bytes out = bytes_;
  out.insert(out.end(), {kVarEnd, 1, 0});
  // The length counts the bytes after the length field. A bare message of 6 header bytes plus the
  // 3-byte end TLV gives 5, as in CloseRequest.
  const size_t length = out.size() - 4;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return out;
}

Bytes CloseRequest() { return {0xAB, 0xCD, 0x00, 0x05, 0x01, kMsgCloseReq, 0xFE, 0x00, 0x00}; }

Bytes PlayRequest(uint8_t window, std::string_view cam_id, std::string_view password, uint16_t media_port) {
  return LocalMessageWriter(kMsgPlayReq)
      .Add(kVarWindow, 1, window)
      .AddText(kVarCamId, cam_id)
      .AddText(kVarPassword, password)
      .Add(kVarPlayMobile, 1, 0)
      .Add(kVarMediaPort, 2, media_port)
      .Finish();
}

Bytes StopRequest(uint8_t window, std::string_view reason) {
  LocalMessageWriter w(kMsgStopReq);
  w.Add(kVarWindow, 1, window);
  if (!reason.empty()) w.AddText(kVarStopReason, reason);
  return w.Finish();
}

const LocalTlv *LocalMessage::Find(uint8_t var, size_t nth) const {
  for (const LocalTlv &t : tlvs) {
    // nth counts down over matches, so nth 1 returns the second TLV of that variable.
    if (t.type == var && nth-- == 0) return &t;
  }
  return nullptr;
}

std::optional<uint8_t> LocalMessage::U8(uint8_t var) const {
  const LocalTlv *t = Find(var);
  if (t == nullptr || t->value.empty()) return std::nullopt;
  return t->value[0];
}

std::optional<uint16_t> LocalMessage::Be16(uint8_t var) const {
  const LocalTlv *t = Find(var);
  if (t == nullptr || t->value.size() != 2) return std::nullopt;
  return static_cast<uint16_t>(t->value[0] << 8 | t->value[1]);
}

std::optional<uint32_t> LocalMessage::Be32(uint8_t var) const {
  const LocalTlv *t = Find(var);
  if (t == nullptr || t->value.size() != 4) return std::nullopt;
  return static_cast<uint32_t>(t->value[0]) << 24 | static_cast<uint32_t>(t->value[1]) << 16 |
         static_cast<uint32_t>(t->value[2]) << 8 | t->value[3];
}

std::optional<std::string> LocalMessage::Text(uint8_t var) const {
  const LocalTlv *t = Find(var);
  if (t == nullptr) return std::nullopt;
  // Reads up to the first NUL, or the whole value if there is none.
  const auto nul = std::find(t->value.begin(), t->value.end(), 0);
  return std::string(t->value.begin(), nul);
}

std::optional<LocalMessage> ParseLocalMessage(std::span<const uint8_t> d) {
  // 9 bytes is the smallest frame: the 6-byte header plus the end TLV.
  if (d.size() < 9 || d[0] != 0xAB || d[1] != 0xCD || d[4] != 1) return std::nullopt;
  const size_t length = static_cast<size_t>(d[2] << 8 | d[3]);
  // Bytes past length+4 are not parsed, but raw keeps the whole datagram.
  if (length < 5 || length + 4 > d.size()) return std::nullopt;
  const auto body = d.first(length + 4);
  LocalMessage m;
  m.type = body[5];
  m.raw.assign(d.begin(), d.end());
  size_t at = 6;
  // A length announced by NEXT_TLV_LEN for the TLV after it; 0 = none.
  size_t announced = 0;
  while (at + 2 <= body.size()) {
    const uint8_t type = body[at];
    size_t n = body[at + 1];
    at += 2;
    // The end TLV stops parsing even if bytes remain; its own length byte is not checked.
    if (type == kVarEnd) return m;
    // An announced length replaces the next TLV's own length byte, and only for that one TLV.
    if (announced != 0) {
      n = announced;
      announced = 0;
    } else if (n == 8 && type == kVarTemperatureRecord) {
      // The one 8-marked block: 724 bytes, or a lone 0 when the camera had none.
      n = body.size() - at >= 724 ? 724 : 1;
    } else if (n == 8) {
      // Translated camera texts are marked 8 whatever their length: read to the NUL.
      const auto rest = body.subspan(at);
      const auto nul = std::find(rest.begin(), rest.end(), 0);
      // A text with no NUL before the body ends makes the whole message unreadable.
      if (nul == rest.end()) return std::nullopt;
      n = static_cast<size_t>(nul - rest.begin()) + 1;
    }
    // Every TLV must fit inside the body that the header's length covers.
    if (n > body.size() - at) return std::nullopt;
    LocalTlv t{type, Bytes(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n))};
    if (type == kVarNextTlvLen && (n == 2 || n == 4)) {
      size_t next = 0;
      // The announced length is read big-endian from its 2 or 4 bytes; a value of 0 leaves the
      // next TLV's length byte in force.
      for (uint8_t b : t.value) next = next << 8 | b;
      announced = next;
    }
    m.tlvs.push_back(std::move(t));
    at += n;
  }
  return std::nullopt;  // no closing TLV
}

std::vector<LocalMessage> ReceiveWaitingMessages(int fd, size_t *unreadable) {
  std::vector<LocalMessage> got;
  pollfd p{fd, POLLIN, 0};
  // A zero timeout means this never waits; the loop ends once nothing is queued.
  while (poll(&p, 1, 0) > 0) {
    uint8_t buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An error or an empty datagram ends the drain.
    if (n <= 0) break;
    if (auto m = ParseLocalMessage(std::span<const uint8_t>(buf, static_cast<size_t>(n))))
      got.push_back(std::move(*m));
    else if (unreadable != nullptr)
      ++*unreadable;
  }
  return got;
}

}  // namespace peer
