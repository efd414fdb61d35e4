// Sending from a slot and the resend bookkeeping every stage uses: the engine has no timers of its
// own. Every datagram that waits for an answer stays in its slot with a resend count and a
// next-check time; the scan on top of the engine (loop/retransmit_scan.h) resends what is due and,
// when the resends are spent, takes the action of the slot's state.
//
// Deferred sends: the main thread never sleeps. Where a camera must see a pause before a datagram
// (retry pacing before USE or PLAY, the pause before the TRY probe) the sender records the
// datagram here and the scan sends it when its time comes.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "core/sock_table.h"

constexpr uint64_t kResendIntervalMs = 1000;
constexpr uint64_t kModelQueryIntervalMs = 300;
constexpr int kKeepAliveRearmCount = 3;

// Sends the slot's current datagram (txMsg, txMsg_len, already scrambled) `copies` times back to
// back to its peer_addr `delay_ms` from now, and moves the slot's next resend check to one
// interval after that send. The bytes and the peer are copied now, so a later change of the slot
// does not change what goes out; the send is dropped when the slot has been released or reused
// meanwhile. A newer deferral of the same slot replaces an older one. A failed send closes the
// slot's socket and zeroes it in the slot at once. Returns 0, -1 for a slot outside Msockfd or
// an empty datagram.
int DeferSlotSend(SOCKFD_INFO_NAME *slot, uint64_t delay_ms, int copies);
// True while the slot has a deferred send waiting.
bool HasDeferredSend(const SOCKFD_INFO_NAME *slot);
// Sends every deferred datagram that is due (the scan runs this first).
void RunDeferredSends(uint64_t now_ms);
// Drops the slot's deferred send, if it has one (the slot is being released or retried).
void CancelDeferredSend(const SOCKFD_INFO_NAME *slot);

// Sends `len` bytes from the slot's socket to its peer with MSG_NOSIGNAL. Returns the sendto
// result; -1 when the slot has no socket. A caller that gives up the socket after a failure zeroes
// it in the slot at once, so no later close hits a reused descriptor.
int SlotSend(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len);

// ---- Slots owned by other subsystems ------------------------------------------------------------
// Tunnel links, SD-card playback and pre-setup windows, push registration and the LAN search have
// time-driven work of their own; their subsystems install it here and the scan (defined with it in
// loop/retransmit_scan.cpp) calls it. Without an entry the slot's work is skipped and logged once.
// Filled: the SD-card playback and push entries by the table's initial value in the scan; the LAN
// search's by InstallJobServices and the tunnel's two by InstallTunnelHandling, both run from Run's
// service table before any engine thread starts.
struct RetransmitHooks {
  // A due slot carried by the tunnel thread (sockfd_type 6).
  void (*TunnelSlotDue)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint64_t now_ms) = nullptr;
  // An SD-card playback start through a tunnel whose wait before the file list is over: true when
  // the list command went out (or was dropped for a slot that changed hands).
  bool (*SendDueTunnelFileList)(SOCKFD_INFO_NAME *slot) = nullptr;
  // >0: go on with the generic handling as well; <=0: done.
  int (*RetransmitCheckForPlayback)(SOCKFD_INFO_NAME *slot, int window, uint64_t now_ms) = nullptr;
  // A playback window whose play command went unanswered.
  int (*CloseOpForRemotePlayBack)(int window) = nullptr;
  int (*ReTryRegisterToPnsServers)(SOCKFD_INFO_NAME *slot) = nullptr;
  int (*LocatePNS_TimeUp_Handler)(SOCKFD_INFO_NAME *slot) = nullptr;
  // LAN search slot (type 4): start a search / report the results.
  void (*GoAutoSearch)() = nullptr;
  bool (*AutoSearchRunning)() = nullptr;
  void (*SendAutoSearchReply2OSR)() = nullptr;
};
void SetRetransmitHooks(const RetransmitHooks &hooks);
const RetransmitHooks &GetRetransmitHooks();
