// What arrives on the viewer socket from the engine, as the receive thread sorts it: the frame
// check every datagram passes before anything of it is used, the TLV walk of the replies the
// link applies itself, and the route table that says where each message type goes.
//
//   0      1      2      3      4      5      6 ...
//  +------+------+------+------+------+------+---------------------------------------+
//  | 0xAB | 0xCD |  length (BE) | ver  | type | TLVs: type, length byte, value ... 254 |
//  +------+------+------+------+------+------+---------------------------------------+
//  The TLVs stop at 4 + length or at TLV 254. A TLV 102 gives the real length (2 or 4 bytes,
//  big-endian) of the value after it, whose own length byte then holds only the low 8 bits.
//
// Replies forwarded to the shared model are checked up to the length field only: their TLVs
// have forms of their own per message (texts read up to their NUL behind a length byte of 8, a
// 724-byte temperature block), which the model's parsers read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::link {

// Largest datagram the viewer socket takes in one read; settings replies reach about 3 KB.
inline constexpr size_t kViewerReadLen = 64 * 1024;

enum class ReplyRoute : uint8_t {
  kIgnore,     // nobody on the viewer side reads it
  kForward,    // the shared model's: forwarded unchanged to its listener
  kReconnect,  // the reconnect notice: logged, then forwarded
  kPlay,       // play reply: media socket on the receive thread, the rest on the GUI thread
  kStop,       // stop reply: the mapping poke and the channel's media reset, receive thread only
  kApply,      // statuses, records, upgrade status and waits: the GUI thread
};

ReplyRoute RouteOf(uint8_t type);

enum class ReplyDrop : uint8_t { kNone, kShort, kMarker, kLength, kTlv };
const char *ReplyDropText(ReplyDrop why);

struct EngineTlv {
  uint8_t type = 0;
  std::span<const uint8_t> value;
  // The first byte of the value, 0 for an empty value.
  uint8_t u8() const { return value.empty() ? 0 : value[0]; }
};

// A datagram that passed the header check: the message type and the bytes the TLVs may use.
struct EngineReply {
  uint8_t type = 0;
  std::span<const uint8_t> frame;  // bytes 0 .. 4 + length
};

// Header check: at least 6 bytes, the marker, and a length field covering version and type that
// stays within the bytes received.
ReplyDrop CheckReplyHeader(std::span<const uint8_t> datagram, EngineReply *out);
// Header check and, for the types the link walks itself (play, stop, applied), a full walk in
// which no TLV may cross the frame's end.
ReplyDrop CheckReply(std::span<const uint8_t> datagram, EngineReply *out);

// The TLVs of a checked frame, in order, up to TLV 254 or the frame's end.
class EngineTlvWalk {
 public:
  explicit EngineTlvWalk(const EngineReply &reply) : frame_(reply.frame) {}
  // False at the end of the list, or when the next TLV crosses the frame's end (then bad()).
  bool next(EngineTlv *tlv);
  bool bad() const { return bad_; }

 private:
  std::span<const uint8_t> frame_;
  size_t pos_ = 6;
  size_t next_len_ = 0;  // from a TLV 102, for the TLV after it
  bool have_next_len_ = false;
  bool done_ = false;
  bool bad_ = false;
};

}  // namespace ostrel::link
