// The retransmission and time-out scan: one pass per main-loop pass resends what is due and, when
// a slot's resends are spent, takes the action of the slot's state (next server port, channel
// retry, window close, lookup decisions, job failures). It sits on top of the engine: it calls into
// every stage, and no stage calls it.
#pragma once

#include "core/retransmit.h"
#include "core/sock_table.h"

// One pass over all 55 slots. Called only by the main loop. A slot is due when its next_tx_ms
// has come; a next_tx_ms of 0 means no check was ever armed on the slot.
void RetransmitCheck(MULTI_SOCKFD_NAME *table);

// The channel retry after a UDP time-out (second or third try with a new OSR ID), shared with the
// port-information time-out. `start_tunnel` also starts the HTTP tunnel race. 0 retried, 1 the
// window was closed (camera on no server), -1 no window.
int RetryP2PChannel(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *failed, int window, bool start_tunnel,
                    const char *log_fmt);
