/*
 * Reads a 188-byte transport packet's PID and payload span, and a PES header's stream id, header
 * size, 33-bit time and payload length; each reader zeroes its output first and returns a status.
 */
#include "ts_packet.h"

namespace ostrel::media {

int ts_packet_read(const uint8_t *p, TsPacket &out) {
  out = TsPacket{};
  if (p[0] != kTsSync) return kTsBadSync;
  out.pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  out.hasPayload = (p[3] & 0x10) != 0;
  out.hasAdaptation = (p[3] & 0x20) != 0;
  size_t size = 184;
  if (out.hasAdaptation) {
    size_t adaptation = p[4];
    if (adaptation > 183 || (out.hasPayload && adaptation > 182)) return kTsBadAdaptation;
    // The payload is what follows the 4 header bytes, the length byte and the field: a field of 10
    // leaves 173 bytes.
    size = 183 - adaptation;
  }
  if (out.hasPayload && size > 0) {
    out.payload = p + kTsPacketBytes - size;
    out.payloadSize = size;
  }
  return kTsOk;
}

int pes_header_read(const uint8_t *p, size_t size, PesHeader &out) {
  out = PesHeader{};
  if (size < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return kPesNotStart;
  out.streamId = p[3];
  if (size < 9) return kPesTruncated;
  size_t header = 9 + static_cast<size_t>(p[8]);
  if (header > size) return kPesTruncated;
  out.headerSize = header;
  unsigned flags = p[7] >> 6;
  if (flags & 2) {
    if (header < 14) return kPesTruncated;
    out.hasPts = true;
    // The 33 bits sit in five bytes around marker bits: 3 from p[9], then 15 each from p[10..11]
    // and p[12..13].
    out.pts = (static_cast<uint64_t>((p[9] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[10]) << 22) |
              (static_cast<uint64_t>(p[11] >> 1) << 15) | (static_cast<uint64_t>(p[12]) << 7) |
              (static_cast<uint64_t>(p[13]) >> 1);
  }
  int64_t packet_length = (static_cast<int64_t>(p[4]) << 8) | p[5];
  if (packet_length == 0) {
    out.payloadLength = -1;
  } else {
    // The length counts bytes after itself; the 3 fixed header bytes and p[8] optional ones leave
    // the payload.
    out.payloadLength = packet_length - 3 - p[8];
    if (out.payloadLength <= 0) return kPesBadLength;
  }
  return kPesOk;
}

}  // namespace ostrel::media
