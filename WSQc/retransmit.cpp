/*
 * Holds the retransmit hook table. The scan and the deferred-send entries do nothing and report no
 * deferred send, while sends and channel retries return -1.
 */
#include "retransmit.h"

namespace {
RetransmitHooks g_hooks{};
}

void RetransmitCheck(MULTI_SOCKFD_NAME *) {}
int DeferSlotSend(SOCKFD_INFO_NAME *, uint64_t, int) { return -1; }
bool HasDeferredSend(const SOCKFD_INFO_NAME *) { return false; }
void RunDeferredSends(uint64_t) {}
int SlotSend(SOCKFD_INFO_NAME *, const uint8_t *, int) { return -1; }
int RetryP2PChannel(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, int, bool, const char *) { return -1; }
void SetRetransmitHooks(const RetransmitHooks &hooks) { g_hooks = hooks; }
const RetransmitHooks &GetRetransmitHooks() { return g_hooks; }
