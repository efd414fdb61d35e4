// Transport-stream packet and PES header readers. Both take the bytes they may read and check
// every length against them before use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::media {

constexpr size_t kTsPacketBytes = 188;
constexpr uint8_t kTsSync = 0x47;

// One 188-byte packet:
//
//   0x47 | err:1 pusi:1 prio:1 pid:13 | scr:2 adapt:1 payload:1 cc:4 | [adapt_len | adaptation...] | payload
//
// With an adaptation field the payload is 183 - adapt_len bytes, so adapt_len is at most 183, and
// at most 182 when the packet also says it carries payload (at least one byte of it).
struct TsPacket {
  uint16_t pid = 0;
  bool hasPayload = false;
  bool hasAdaptation = false;
  const uint8_t *payload = nullptr;  // valid when payloadSize > 0
  size_t payloadSize = 0;
};

enum TsReadResult : int { kTsOk = 0, kTsBadSync = -1, kTsBadAdaptation = -2 };

// p must point at 188 readable bytes.
int ts_packet_read(const uint8_t *p, TsPacket &out);

// A PES header at the start of a payload:
//
//   00 00 01 | stream_id | packet_length:16 | 10 scr:2 pri align copy orig | pts_dts:2 ...:6 |
//   header_data_length | [PTS: 0010 p32..30 1 | p29..15 1 | p14..0 1] ... | elementary stream
//
// packet_length counts the bytes after itself; 0 (allowed for video) leaves the end open.
struct PesHeader {
  uint8_t streamId = 0;
  int64_t payloadLength = 0;  // elementary-stream bytes of the PES; -1 open-ended
  bool hasPts = false;
  uint64_t pts = 0;           // 33 bits, 90 kHz
  size_t headerSize = 0;      // 9 + header_data_length: where the elementary stream starts
};

enum PesReadResult : int { kPesOk = 0, kPesNotStart = -1, kPesTruncated = -2, kPesBadLength = -3 };

// Reads the header at p (size bytes of this packet's payload). kPesNotStart when p does not begin
// with 00 00 01 and a stream id; kPesTruncated when the header does not fit in size; kPesBadLength
// when packet_length leaves no elementary-stream bytes.
int pes_header_read(const uint8_t *p, size_t size, PesHeader &out);

}  // namespace ostrel::media
