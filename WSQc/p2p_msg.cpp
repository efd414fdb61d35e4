/*
 * Owns the message-owner hook table, which is returned by reference so it can be edited in place,
 * and the blocked-address test. Sends report P2PMSG_SEND_FAILED, and message processing only
 * checks its arguments.
 */
#include "p2p_msg.h"

namespace {
P2PMsgOwners g_owners{};
}  // namespace

P2PMsgOwners &P2PMsgOwnerHooks() { return g_owners; }

// A /24 network is blocked when its top 24 bits fall inside any of seven start-end ranges, both
// ends included.
bool IsBlockedCameraAddress(uint32_t ip_host_order) {
  const uint32_t top = ip_host_order >> 8;
  for (int i = 0; i < 7; ++i)
    if (top >= ipstart[i] && top <= ipend[i]) return true;
  return false;
}

int ArmAndSendTxMsg(SOCKFD_INFO_NAME *) { return P2PMSG_SEND_FAILED; }
void ArmDeferredTxMsg(SOCKFD_INFO_NAME *, uint64_t) {}

int ProcessP2PMsg(MULTI_SOCKFD_NAME *, int slot_index, uint8_t *pkt, int, sockaddr_in *, socklen_t, int) {
  if (slot_index < 0 || pkt == nullptr) return P2PMSG_BAD_ARG;
  return P2PMSG_DONE;
}
