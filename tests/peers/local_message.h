// The viewer side of the local protocol, written for the test client: a writer that behaves as the
// viewer's own (sizes 1, 2 and 4 in host order, texts with their NUL and an empty text as a lone
// NUL, raw blocks announced by their length's low byte) and a reader of the engine's replies
// (a length byte of 8 means "up to the NUL").
//
//   0    2        4   5    6 ...                         last 3
//   +----+--------+---+----+------------------------------+----------+
//   |ABCD| length | 1 |type| TLV: type, length, value ... | FE 01 00 |
//   +----+--------+---+----+------------------------------+----------+
//   length (big-endian) counts the bytes after itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peer_net.h"

namespace peer {

// Message types and variables the client uses.
enum LocalType : uint8_t {
  kMsgPlayReq = 3,
  kMsgPlayRep = 4,
  kMsgStopReq = 9,
  kMsgStopRep = 10,
  kMsgOnlineStatusRep = 20,
  kMsgLocateRep = 224,
  kMsgCloseReq = 240,
  kMsgWindowClosedInd = 242,
  kMsgLocateResultInd = 252,
};

enum LocalVar : uint8_t {
  kVarWindow = 1,
  kVarCamId = 2,
  kVarPassword = 3,
  kVarMediaPort = 8,
  kVarResponseCode = 9,
  kVarFailedReason = 10,
  kVarModelId = 40,
  kVarNextTlvLen = 102,
  kVarPlayMobile = 209,
  kVarStopReason = 224,
  kVarTemperatureRecord = 228,
  kVarEnd = 254,
};

class LocalMessageWriter {
 public:
  explicit LocalMessageWriter(uint8_t type);
  // The viewer's AddTLV: size 1, 2 or 4 writes the value's low bytes in host order; size 8 writes
  // the text with its NUL (an empty text as a TLV of length 1); anything else writes nothing.
  LocalMessageWriter &Add(uint8_t var, int size, uint32_t value, const char *text = nullptr);
  LocalMessageWriter &AddText(uint8_t var, std::string_view text);
  // The viewer's AddTLVWithLen: the bytes, announced by the low byte of their length.
  LocalMessageWriter &AddBlock(uint8_t var, std::span<const uint8_t> bytes);
  // Appends the closing TLV and fills in the length.
  Bytes Finish();

 private:
  Bytes bytes_;
};

// The viewer's close request: AB CD 00 05 01 F0 FE 00 00.
Bytes CloseRequest();
// SendPLAY: window, camera ID, password, 209 = 0, then the media port in host order.
Bytes PlayRequest(uint8_t window, std::string_view cam_id, std::string_view password, uint16_t media_port);
// A stop request for a window, with an optional reason text.
Bytes StopRequest(uint8_t window, std::string_view reason);

struct LocalTlv {
  uint8_t type = 0;
  Bytes value;
};

struct LocalMessage {
  uint8_t type = 0;
  std::vector<LocalTlv> tlvs;
  Bytes raw;  // the datagram as it came

  const LocalTlv *Find(uint8_t var, size_t nth = 0) const;
  std::optional<uint8_t> U8(uint8_t var) const;
  std::optional<uint16_t> Be16(uint8_t var) const;
  std::optional<uint32_t> Be32(uint8_t var) const;
  std::optional<std::string> Text(uint8_t var) const;
  // Window (1), result (9, 0 success) and reason (10) as most replies carry them.
  std::optional<uint8_t> window() const { return U8(kVarWindow); }
  bool failed() const { return U8(kVarResponseCode).value_or(1) != 0; }
};

// Reads an engine datagram; nullopt when the frame or a TLV does not fit.
std::optional<LocalMessage> ParseLocalMessage(std::span<const uint8_t> datagram);

// Every datagram waiting on the UDP socket `fd` now, read as engine messages; those that do not
// read are counted in `unreadable` (when given) and left out.
std::vector<LocalMessage> ReceiveWaitingMessages(int fd, size_t *unreadable = nullptr);

}  // namespace peer
