/*
 * Builds a command datagram in the slot's transmit buffer and sends it to the slot's peer.
 * BeginMediaCommand must come first: it clears the form, writes the tunnel prefix when the slot
 * needs one, then the marker and the camera header, and sets txMsg_len. The caller fills in the
 * body and then calls SendMediaCommand, which scrambles only non-tunnel datagrams.
 * ResendMediaCommand sends the finished buffer unchanged, so a resend never scrambles the datagram
 * a second time.
 */
#include "streams/media_command.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "core/p2pc_utility.h"

uint8_t *BeginMediaCommand(SOCKFD_INFO_NAME *slot, const uint8_t cam_id[3], uint8_t op, int len, uint8_t len_byte,
                           uint8_t fc) {
  const bool tunnel = IsTunnelSlot(slot);
  const int off = tunnel ? kMediaCommandPrefixLen : 0;
  // Only off + len bytes are cleared. Older bytes beyond them stay in the buffer but are not sent,
  // because txMsg_len is set to off + len.
  memset(slot->txMsg, 0, static_cast<size_t>(off + len));
  if (tunnel) {
    uint8_t *p = slot->txMsg;
    memcpy(p, &slot->tunnel_id, 4);
    p[4] = SENDER_TUNNEL;
    p[5] = op;
    p[6] = slot->ch_type;
    p[8] = slot->magic_id;
    p[9] = fc;
  }
  uint8_t *d = slot->txMsg + off;
  memset(d, kMarkerByte, kMediaCommandMarkerLen);
  uint8_t *m = d + kMediaCommandMarkerLen;
  // The sequence is advanced before it is written and wraps from 255 to 0. Playback answers are
  // matched against this value, so each new build makes answers to the previous command stale.
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand() & 0xFF);
  m[1] = len_byte;
  m[2] = slot->seq_no;
  m[3] = op;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  memcpy(m + 6, cam_id, 3);
  memcpy(m + 9, slot->osr_id, 4);
  slot->txMsg_len = static_cast<uint16_t>(off + len);
  return d;
}

ssize_t ResendMediaCommand(SOCKFD_INFO_NAME *slot) {
  // A descriptor of 0 or below counts as no socket: nothing is sent and -1 is returned.
  if (slot->sockfd <= 0) return -1;
  return sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
}

// Scrambling works in place on the buffer. Calling this twice on one build would scramble twice,
// so repeats must go through ResendMediaCommand.
ssize_t SendMediaCommand(SOCKFD_INFO_NAME *slot, uint8_t *d, int len) {
  if (!IsTunnelSlot(slot))
    EncryptPkt(d + kMediaCommandMarkerLen, static_cast<size_t>(len - kMediaCommandMarkerLen));
  return ResendMediaCommand(slot);
}
