// Commands that travel on a live media connection (SD-card playback, RS-485): the control marker,
// the camera header and, on a tunnel slot, the tunnel-thread prefix in front. One builder and one
// send serve both, so the two forms cannot drift apart.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "core/sock_table.h"

constexpr int kMediaCommandPrefixLen = 10;  // tunnel-thread prefix on a tunnel slot
constexpr int kMediaCommandMarkerLen = 4;

// Clears `len` bytes of the slot's transmit buffer (plus the prefix on a tunnel slot), writes the
// prefix (`fc` at its byte 9), the marker and the camera header with the slot's next sequence
// number, camera and OSR ID; sets txMsg_len. Returns the marker's address.
uint8_t *BeginMediaCommand(SOCKFD_INFO_NAME *slot, const uint8_t cam_id[3], uint8_t op, int len, uint8_t len_byte,
                           uint8_t fc);
// Scrambles the `len` bytes after the marker at `d` unless the slot is a tunnel slot (the tunnel
// thread carries them plain), then sends the transmit buffer to the slot's peer. The send's result,
// -1 without a socket.
ssize_t SendMediaCommand(SOCKFD_INFO_NAME *slot, uint8_t *d, int len);
// Sends the transmit buffer again as it stands.
ssize_t ResendMediaCommand(SOCKFD_INFO_NAME *slot);
