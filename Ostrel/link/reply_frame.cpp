/*
 * Checks a reply's six-byte header against the bytes that arrived, then steps through its TLVs by
 * two header bytes plus the length byte. The walk stops at 4 + length or at TLV WSQ_VAR_END, and
 * marks itself bad when a value would cross that end. ReadReplyFrame has to succeed before a
 * TlvWalk is built on its frame. Helpers here bound a value's text at its first NUL, read
 * big-endian integers and make printable log copies.
 */
#include "reply_frame.h"

#include <cstring>

#include "base/wsq_codes.h"

namespace ostrel::link {

const char *FrameErrorText(FrameError e) {
  switch (e) {
    case FrameError::None:
      return "ok";
    case FrameError::Short:
      return "shorter than the 6-byte header";
    case FrameError::Marker:
      return "without the 0xAB 0xCD marker";
    case FrameError::Length:
      return "with a length field past its end";
  }
  return "?";
}

FrameError ReadReplyFrame(const uint8_t *data, size_t size, ReplyFrame *out) {
  if (data == nullptr || size < kReplyHeaderLen) return FrameError::Short;
  if (data[0] != 0xAB || data[1] != 0xCD) return FrameError::Marker;
  const size_t length = ReadBE16(data + 2);
  // The length covers at least the version and the type, and never more than arrived.
  if (length < 2 || 4 + length > size) return FrameError::Length;
  if (out != nullptr) {
    out->data = data;
    out->end = 4 + length;
    out->version = data[4];
    out->type = data[5];
  }
  return FrameError::None;
}

bool TlvAt(const ReplyFrame &f, size_t pos, ReplyTlv *tlv) {
  // Testing pos >= f.end first keeps the unsigned f.end - pos from wrapping.
  if (pos >= f.end || f.end - pos < 2) return false;
  tlv->type = f.data[pos];
  tlv->len = f.data[pos + 1];
  tlv->value = f.data + pos + 2;
  tlv->avail = f.end - pos - 2;
  return true;
}

bool TlvWalk::Next(ReplyTlv *tlv) {
  if (bad_ || done_) return false;
  if (pos_ >= f_.end) {
    done_ = true;
    return false;
  }
  // Example: end 10, pos 6 and length byte 3 leave avail 2, so the walk turns bad and stays bad on
  // later calls.
  if (!TlvAt(f_, pos_, tlv) || tlv->len > tlv->avail) {
    bad_ = true;
    return false;
  }
  // The end marker is not stepped over: once done_ is set, later calls give false.
  if (tlv->type == WSQ_VAR_END) {
    done_ = true;
    return false;
  }
  pos_ += 2 + size_t{tlv->len};
  return true;
}

std::string_view ValueText(const uint8_t *value, size_t n) {
  if (value == nullptr) return {};
  const void *nul = memchr(value, 0, n);
  // Without a NUL in the first n bytes, all n are the text.
  const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - value) : n;
  return {reinterpret_cast<const char *>(value), len};
}

uint32_t ReadBE32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t ReadBE16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string LogSafe(std::string_view text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) {
    const auto u = static_cast<unsigned char>(c);
    // Each byte outside printable ASCII is logged as '?'.
    out += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  if (text.size() > max) out += "...";
  return out;
}

}  // namespace ostrel::link
