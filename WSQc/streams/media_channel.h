// The receive side of a playing window's media channel (STATE_MEDIA) and the socket that carries
// its stream to the viewer. Three kinds of datagram arrive, told apart by their first four bytes:
//
//   99 99 99 99  control message: a camera datagram follows, scrambled unless the slot is carried
//                by the tunnel thread
//   21 43 65 87  robust media (frame_buffer.h)
//   anything     plain MPEG transport stream (fast-connect slots drop it)
//
// Temperature report inside a KEEP_ALIVE_RESP_OP, inner bytes 20..29:
//   0..3 marker 0x12345678 (little-endian)  4..7 temperature (LE)  8 unit  9 alarm status
// Status report CAM_STATUS_REP_OP (180): inner bytes 20..51, passed to the viewer unchanged.
//
// Only the slot's peer (address and port) may feed the channel; anything else is dropped with a
// rate-limited log line. Engine main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "core/sock_table.h"

// Results of HandleCameraData and HandleControlMsgOverMedia.
enum : int {
  MEDIA_HANDLED = 0,
  MEDIA_BAD_CONTROL = -1,   // a control message that does not unscramble or is too short
  MEDIA_FOREIGN = -2,       // not from the slot's peer
  MEDIA_DROPPED = -3,       // no marker on a fast-connect slot, or no datagram
};

// Entry for every datagram on a slot in STATE_MEDIA (and its tunnel twin).
int HandleCameraData(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *src);
// The main loop's form of the entry.
void HandleCameraDataFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src);

// A control message over the media channel, marker included. Also used for SD-card transfers.
// `src` null: the caller has checked the source.
int HandleControlMsgOverMedia(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *src);

// The socket towards the viewer's media port is opened by CreateBindingWithOSR (camera/play_steps.h).
