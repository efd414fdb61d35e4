// A reply of the engine as the reply listener receives it, and the bounded walk over its TLVs.
// Plain C++ (no Qt): the parsers built on it are fuzzed on their own.
//
//   0      1      2      3      4        5        6 ...
//   +------+------+------+------+--------+--------+---------------------------------+
//   | 0xAB | 0xCD |  length (BE) | version|  type  | TLVs: type, length byte, value  |
//   +------+------+------+------+--------+--------+---------------------------------+
//   length counts the bytes after byte 3; the list ends with TLV 254 (length 1, value 0).
//
// The walk ends at 4 + length (or at TLV 254). A TLV whose value would cross that end makes the
// whole datagram malformed: nothing of it is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::link {

inline constexpr size_t kReplyHeaderLen = 6;
// What one forwarded reply may be: the largest UDP payload the listener reads.
inline constexpr size_t kReplyMaxLen = 64 * 1024;

enum class FrameError : uint8_t { None, Short, Marker, Length };
const char *FrameErrorText(FrameError e);

struct ReplyFrame {
  const uint8_t *data = nullptr;
  size_t end = 0;  // 4 + length field: where the TLVs stop
  uint8_t version = 0;
  uint8_t type = 0;
};

// Checks the header against the bytes received: at least 6 bytes, the marker, and a length field
// that covers the version and type and stays within what arrived.
FrameError ReadReplyFrame(const uint8_t *data, size_t size, ReplyFrame *out);

struct ReplyTlv {
  uint8_t type = 0;
  uint8_t len = 0;  // the length byte as sent
  const uint8_t *value = nullptr;
  size_t avail = 0;  // bytes from the value to the frame's end
};

// The TLV whose header starts at `pos`: false when no full header is left before the frame's end.
// The value may still run past the end (`len` > `avail`): the caller's extent rule decides.
bool TlvAt(const ReplyFrame &f, size_t pos, ReplyTlv *tlv);

// Walks a frame's TLVs with the plain extent (2 + length byte). Next() gives false at the end of
// the list (the frame's end or TLV 254) and when a TLV crosses the end; bad() tells the two apart.
class TlvWalk {
 public:
  explicit TlvWalk(const ReplyFrame &f) : f_(f), pos_(kReplyHeaderLen) {}
  bool Next(ReplyTlv *tlv);
  bool bad() const { return bad_; }

 private:
  const ReplyFrame &f_;
  size_t pos_;
  bool bad_ = false;
  bool done_ = false;
};

// Text of a value: the bytes up to the first NUL within `n`.
std::string_view ValueText(const uint8_t *value, size_t n);

uint32_t ReadBE32(const uint8_t *p);
uint16_t ReadBE16(const uint8_t *p);

// Bounded, printable copy of a text from outside for a log line.
std::string LogSafe(std::string_view text, size_t max = 48);

}  // namespace ostrel::link
