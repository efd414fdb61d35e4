// Control messages over a media channel as a camera may send them. Input: byte 0 sets the slot
// (tunnel-thread link, pending resume with a play reply owed, fast connect, window present,
// DI sequence); the rest is the camera datagram behind the 0x99999999 marker, scrambled here
// first when bit 7 of byte 0 is set so that the fuzzer gets past the checksum. Whatever the bytes,
// nothing is read or written outside the datagram and every socket opened is closed again.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/log.h"
#include "streams/media_channel.h"
#include "core/p2pc_utility.h"
#include "camera/play_steps.h"
#include "local/road_replies.h"

namespace {

constexpr uint8_t kOsr[4] = {0x10, 0x20, 0x30, 0x40};

int NoPlay(uint16_t, const uint8_t *, int, uint8_t, SOCKFD_INFO_NAME *, int window, uint8_t, const uint8_t *) {
  return window;
}
int NoStatus(const char *, const char *, const CAMID_ON_P2PD_T &) { return 0; }
void NoClosed(int, bool) {}
int NoMotor(int, int, int, uint8_t, uint8_t) { return 0; }
int NoMd(SOCKFD_INFO_NAME *, int, int, uint8_t, int) { return 0; }
int NoTime(const uint8_t *, int, uint8_t, int) { return 0; }
int NoAudio(SOCKFD_INFO_NAME *, int, uint8_t) { return 0; }
void NoUpdate(int, int, const char *, const uint8_t *, int) {}
int NoTemperature(int, const uint8_t *, size_t) { return 0; }
void NoNormal(SOCKFD_INFO_NAME *, const sockaddr_in *, unsigned, uint8_t, uint8_t, uint8_t) {}

uint64_t FixedClock() { return 5000000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    SetClockSource(FixedClock);
    RoadReplies() =
        RoadReplyTable{NoPlay, NoStatus, NoClosed, NoMotor, NoMd, NoTime, NoAudio, NoUpdate, NoTemperature, NoNormal};
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t setup = data[0];

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "fuzz media");
  slot->sockfd = OpenLoopbackUdpSocket(0, "fuzz media");
  slot->state = STATE_MEDIA;
  slot->sockfd_type = (setup & 0x01) ? SOCKFD_TYPE_TUNNEL : SOCKFD_TYPE_CAMERA;
  slot->fast_connect = 1;
  slot->control_state = (setup & 0x02) ? STATE_RESUME : STATE_KEEP_ALIVE;
  if (setup & 0x04) slot->sock_flags |= 0x40;
  slot->di_seq = setup & 0x08;
  memcpy(slot->osr_id, kOsr, 4);
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_port = htons(9);
  slot->peer_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setup & 0x10) {
    windowInfo[2].window_no = 2;
    memcpy(windowInfo[2].osr_ids[0], kOsr, 4);
    windowInfo[2].sock_info[1] = slot;
  }

  std::vector<uint8_t> pkt{0x99, 0x99, 0x99, 0x99};
  pkt.insert(pkt.end(), data + 1, data + size);
  if ((setup & 0x80) && (setup & 0x01) == 0 && pkt.size() >= 8) EncryptPkt(pkt.data() + 4, pkt.size() - 4);
  sockaddr_in src = slot->peer_addr;
  HandleCameraData(slot, pkt.data(), static_cast<int>(pkt.size()), &src);
  RunDeferredWork(&Msockfd);

  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  return 0;
}
