/*
 * Entry points for camera media that return fixed results: every datagram is reported dropped, a
 * control message over media is reported as bad, and binding with the OSR yields port 0.
 */
#include "media_channel.h"

int HandleCameraData(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *) {
  if (slot == nullptr || pkt == nullptr || len <= 0) return MEDIA_DROPPED;
  return MEDIA_DROPPED;
}
void HandleCameraDataFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src) {
  HandleCameraData(slot, pkt, len, src);
}
int HandleControlMsgOverMedia(SOCKFD_INFO_NAME *, uint8_t *, int, const sockaddr_in *) { return MEDIA_BAD_CONTROL; }
uint16_t CreateBindingWithOSR(SOCKFD_INFO_NAME *) { return 0; }
