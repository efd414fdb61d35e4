#include "core/camera_datagram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/camera_id.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/retransmit.h"
#include "core/sock_table.h"

namespace {

constexpr int kDefaultResends = 3;
// Byte of the 32-byte play requests that offers robust media to the camera.
constexpr size_t kRobustOfferPos = 29;
constexpr uint8_t kRobustOffer = 0x99;
// Bytes shown when a datagram fails its checksum: enough to see key, length, opcode and sender.
constexpr int kChecksumDumpBytes = 16;

// A key whose low three bits are zero still shifts by one: a zero shift would leave the content
// readable after the XOR alone.
unsigned ShiftOf(uint8_t key) {
  unsigned s = key & 7u;
  return s == 0 ? 1u : s;
}

uint8_t SumBytes(const uint8_t *pkt, size_t count) {
  unsigned sum = 0;
  for (size_t i = 0; i < count; ++i) sum += pkt[i];
  return static_cast<uint8_t>(sum);
}

}  // namespace

int p2p_normal_read(const void *data, size_t size, P2P_NORMAL_FORMAT_T *out) {
  if (data == nullptr || out == nullptr) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  if (size < static_cast<size_t>(kDatagramPayload32)) return -1;
  const bool long_form = p[3] >= 120;
  const size_t header = long_form ? kDatagramPayload56 : kDatagramPayload32;
  if (size < header) return -1;

  P2P_NORMAL_FORMAT_T h{};
  h.key = p[0];
  h.len = p[1];
  h.seq = p[2];
  h.op = p[3];
  h.version = p[4];
  h.sender = p[5];
  std::memcpy(h.cam_id, p + 6, 3);
  std::memcpy(h.osr_id, p + 9, 4);
  if (long_form) std::memcpy(h.second_osr_id, p + 13, 4);
  h.payload_offset = header;
  // The last two bytes (spill and checksum) never carry content.
  h.payload_len = size >= header + 2 ? size - 2 - header : 0;
  *out = h;
  return 0;
}

void MakeNormalP2PPkt(SOCKFD_INFO_NAME *slot, uint8_t op, const uint8_t *camId3, const uint8_t *secondOsrId) {
  if (slot == nullptr) return;
  uint8_t *m = slot->txMsg;
  // The buffer still holds the slot's previous datagram; nothing of it may reach the camera.
  std::memset(m, 0, sizeof slot->txMsg);

  const uint8_t n = op < 120 ? kShortDatagramLen : kLongDatagramLen;
  slot->txMsg_len = n;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);

  m[0] = static_cast<uint8_t>(p2pc_rand() & 0xFF);
  m[1] = n;
  m[2] = slot->seq_no;
  m[3] = op;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  if (camId3 != nullptr) std::memcpy(m + 6, camId3, 3);
  std::memcpy(m + 9, slot->osr_id, 4);

  if (n == kShortDatagramLen) {
    if (op == PLAY_REQ_OP || op == PLAY_MOBILE_REQ_OP) m[kRobustOfferPos] = kRobustOffer;
  } else {
    if (secondOsrId != nullptr) std::memcpy(m + 13, secondOsrId, 4);
    if (op == KEEP_ALIVE_REQ_OP) {
      if (LogOn(LOG_CHANNEL)) {
        print_log("\n media_id = 0x%x 0x%x 0x%x 0x%x, control = 0x%x 0x%x 0x%x 0x%x\n", m[13], m[14], m[15],
                  m[16], m[9], m[10], m[11], m[12]);
      }
      // The resend scan sends this copy as it stands, so it is scrambled once here while the
      // caller still gets the plain header in txMsg to finish.
      slot->keepaliveMsg_seq_no = m[2];
      std::memcpy(slot->keepaliveMsg, m, n);
      slot->keepaliveMsg_len = n;
      EncryptPkt(slot->keepaliveMsg, n);
    }
  }

  slot->reTx_cnt = op == KEEP_ALIVE_REQ_OP ? kKeepAliveResends : kDefaultResends;
  slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
}

int EncryptPkt(uint8_t *pkt, size_t n) {
  if (pkt == nullptr || n < 4) return -1;
  const uint8_t key = pkt[0];
  const unsigned s = ShiftOf(key);
  // Bytes 1..n-2 (the spill byte cleared first) move right by s bits as one big-endian string:
  // each byte's bits drop by s and its top s bits come from the low end of the byte before it.
  // Walking from the end reads every byte before it is overwritten; the key goes in on the way.
  pkt[n - 2] = 0;
  for (size_t i = n - 2; i >= 2; --i) {
    pkt[i] = static_cast<uint8_t>(((pkt[i] >> s) | (pkt[i - 1] << (8 - s))) ^ key);
  }
  pkt[1] = static_cast<uint8_t>((pkt[1] >> s) ^ key);
  pkt[n - 1] = SumBytes(pkt, n - 1);
  return 0;
}

int DecryptPkt(uint8_t *pkt, size_t n) {
  if (pkt == nullptr || n < 4) return -1;
  if (VerifyChecksum(pkt, n) != 0) {
    // Anyone on the path can send garbage at will: the report of it must not flood the log.
    static const char site = 0;
    if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&site)) {
      print_log("\n Err - calculated checksum = 0x%x, checksum in the data = 0x%x", SumBytes(pkt, n - 1),
                pkt[n - 1]);
      print_log("\n Err - DecryptPkt - VerifyChecksum failed!!!\n");
    }
    HexDumpLimited(pkt, static_cast<int>(std::min<size_t>(n, kChecksumDumpBytes)));
    return -1;
  }
  const uint8_t key = pkt[0];
  const unsigned s = ShiftOf(key);
  // The reverse shift: each byte's bits rise by s and its low s bits come back from the top of
  // the byte after it.
  for (size_t i = 1; i <= n - 3; ++i) {
    pkt[i] = static_cast<uint8_t>(((pkt[i] ^ key) << s) | ((pkt[i + 1] ^ key) >> (8 - s)));
  }
  pkt[n - 2] = 0;
  // The last byte keeps no meaning once unscrambled; it is left as the checksum under the key.
  pkt[n - 1] ^= key;
  return 0;
}

int VerifyChecksum(const uint8_t *pkt, size_t n) {
  if (pkt == nullptr || n < 2) return -1;
  return SumBytes(pkt, n - 1) == pkt[n - 1] ? 0 : -1;
}

int ConvertIPCID(const void *in, void *out, bool toBytes) {
  if (in == nullptr || out == nullptr) return -1;
  if (toBytes) {
    const char *text = static_cast<const char *>(in);
    // Never read past a short text's terminator, nor further than one character beyond an ID.
    const std::string_view view(text, strnlen(text, kCameraIdDigits + 1));
    uint8_t id[3];
    if (!CameraIdBytes(view, id)) {
      static const char site = 0;
      if (LogOn(LOG_ERR) && LogRateLimit(&site)) {
        print_log("\n Err - ConvertIPCID - camera ID is not nine digits in groups 001 to 256\n");
      }
      return -1;
    }
    std::memcpy(out, id, 3);
    if (LogOn(LOG_STATE)) print_log("\n after_convert_id[%i] = 0x%x 0x%x 0x%x\n", 9, id[0], id[1], id[2]);
    return 0;
  }

  const uint8_t *id = static_cast<const uint8_t *>(in);
  char *text = static_cast<char *>(out);
  std::snprintf(text, 10, "%03d%03d%03d", id[0] + 1, id[1] + 1, id[2] + 1);
  if (LogOn(LOG_STATE)) print_log("\n after_convert_id = %s\n", text);
  return 0;
}

bool IsValidNibbles(uint8_t b) { return (b >> 4) == (b & 0x0F); }

bool IsFastConnectSupported(uint8_t b) { return IsValidNibbles(b) && b > 0x21; }
