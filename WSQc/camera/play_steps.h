// What the main loop does itself with the camera message handler's outcome in three states:
// opening the second channel after a first-channel login (STATE_DIGEST), the play confirmation or
// refusal (STATE_PLAY), the stop completion (STATE_STOP); and the work deferred until the current
// handler or scan has returned (windows whose forward to the viewer failed are closed there, never
// under a robust lock).
// Also the socket a confirmed play's media leaves on towards the viewer (CreateBindingWithOSR),
// which the SD-card playback and the tunnel open the same way.
#pragma once

#include <cstdint>

#include "core/sock_table.h"

// STATE_DIGEST: result 49 opens the second channel.
void OnDigestResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result);
// STATE_PLAY: a result above 0 is the play confirmation (binds the viewer media socket, sends the
// play reply); P2PMSG_OTHER_OP (no expected opcode matched) is the play refused with reason 7.
void OnPlayResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, int result);
// STATE_STOP: result 1 sends CLOSE_OP and closes the window.
void OnStopResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result);
// Runs after every handler and after the time-driven scans.
void RunDeferredWork(MULTI_SOCKFD_NAME *table);

// The second channel (control) of a window whose first channel is logged in: draws osr_ids[1]
// and opens it. `control_first` asks the opener to set up control first (fast login); `log_tag`
// is the number in the "id ... --> RED" line. Reports the camera offline or online.
void OpenSecondChannel(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, bool control_first,
                       int log_tag);

// Opens the slot's socket towards the viewer's media port and returns that port in network byte
// order, 0 on failure. In states 8 (a play being confirmed), 21, 44 and 159 the port is the
// window's media_port, the one the viewer's request named (a play that named none gets a picked
// one); in any other state a random free port of 40000..59999 on 127.0.0.1, which the reply then
// names (up to 11 tries). The socket is the engine's request port (OpenViewerSendSocket).
uint16_t CreateBindingWithOSR(SOCKFD_INFO_NAME *slot);
