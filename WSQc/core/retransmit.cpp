/*
 * Holds at most one pending datagram per slot of Msockfd, indexed by the slot's position, so a
 * later DeferSlotSend overwrites an earlier one for the same slot. DeferSlotSend snapshots the
 * bytes, peer, socket and OSR ID at once. RunDeferredSends, called with the current time, disarms
 * each due entry and sends it only if the slot still holds the same socket and ID. SlotSend and
 * the deferred path both go out through RawSend with MSG_NOSIGNAL.
 */
#include "core/retransmit.h"

#include <sys/socket.h>

#include <cstring>

#include "base/log.h"
#include "core/p2pc_utility.h"

namespace {

struct DeferredSend {
  bool armed;
  uint64_t due_ms;
  int copies;
  int sockfd;
  uint8_t osr_id[4];
  uint16_t len;
  sockaddr_in peer;
  uint8_t data[kTxMsgSize];
};
// Zero-initialised as a global, so every entry starts disarmed.
DeferredSend g_deferred[kMaxSockSlots];

int RawSend(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len, const sockaddr_in &to) {
  if (slot->sockfd <= 0 || len <= 0) return -1;
  return static_cast<int>(
      sendto(slot->sockfd, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
             sizeof to));
}

void CloseAndZero(SOCKFD_INFO_NAME *slot) {
  if (slot->sockfd > 0) SVCloseSockFD(slot->sockfd);
  slot->sockfd = 0;
}

}  // namespace

void CancelDeferredSend(const SOCKFD_INFO_NAME *slot) {
  int i = SlotIndex(&Msockfd, slot);
  if (i >= 0) g_deferred[i].armed = false;
}

int DeferSlotSend(SOCKFD_INFO_NAME *slot, uint64_t delay_ms, int copies) {
  const int i = SlotIndex(&Msockfd, slot);
  // A slot outside Msockfd, an empty or oversized txMsg, or a copy count of zero or less is
  // refused with -1 before anything is armed.
  if (i < 0 || slot->txMsg_len == 0 || slot->txMsg_len > kTxMsgSize || copies <= 0) return -1;
  DeferredSend &d = g_deferred[i];
  d.armed = true;
  d.due_ms = gettime_ms() + delay_ms;
  d.copies = copies;
  d.sockfd = slot->sockfd;
  memcpy(d.osr_id, slot->osr_id, 4);
  d.len = slot->txMsg_len;
  d.peer = slot->peer_addr;
  memcpy(d.data, slot->txMsg, slot->txMsg_len);
  // The resends count from the datagram's real first send.
  slot->next_tx_ms = d.due_ms + kResendIntervalMs;
  return 0;
}

bool HasDeferredSend(const SOCKFD_INFO_NAME *slot) {
  const int i = SlotIndex(&Msockfd, slot);
  return i >= 0 && g_deferred[i].armed;
}

void RunDeferredSends(uint64_t now_ms) {
  for (int i = 0; i < kMaxSockSlots; ++i) {
    DeferredSend &d = g_deferred[i];
    if (!d.armed || now_ms < d.due_ms) continue;
    // Disarmed before the checks, so a stale or failed entry is never tried again on a later pass.
    d.armed = false;
    SOCKFD_INFO_NAME *slot = &Msockfd.sock[i];
    // Released or taken by another exchange meanwhile: the datagram is no longer wanted.
    if ((slot->sock_flags & SOCK_FLAG_IN_USE) == 0 || slot->sockfd <= 0 || slot->sockfd != d.sockfd ||
        memcmp(slot->osr_id, d.osr_id, 4) != 0)
      continue;
    int r = 0;
    // r keeps only the last copy's result, so the close below depends on that send alone.
    for (int c = 0; c < d.copies; ++c) r = RawSend(slot, d.data, d.len, d.peer);
    if (r <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - deferred send failed! slot = %p\n", static_cast<void *>(slot));
      CloseAndZero(slot);
    }
  }
}

int SlotSend(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len) {
  if (slot == nullptr || data == nullptr) return -1;
  return RawSend(slot, data, len, slot->peer_addr);
}

