// SD-card playback answers and data as a camera may send them. Input: byte 0 picks the slot's
// state (one of the playback states), byte 1 sets the slot (tunnel-thread link, playback type,
// single file, window present, keep-alive kept) and whether the bytes are scrambled here first so
// that the fuzzer gets past the checksum; the rest is one datagram, marker included (a robust
// datagram is played out at once). Whatever the bytes, nothing is read or written outside them and
// every socket opened is closed again.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "camera/play_steps.h"
#include "streams/remote_playback.h"

namespace {

constexpr uint8_t kOsr[4] = {0x10, 0x20, 0x30, 0x40};
constexpr uint8_t kStates[] = {STATE_GET_REMOTE_STORAGE_FILE_NAMES, STATE_GET_REMOTE_STORAGE_FILE_NAMES2,
                               STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES, STATE_RECV_FILE, STATE_PLAYBACK_43,
                               STATE_PLAY_REMOTE_STORAGE_FILE, STATE_PLAYBACK_45, STATE_PLAYBACK_46,
                               STATE_DEL_SDCARD_FILE, STATE_PLAYBACK_53};

uint64_t FixedClock() { return 5000000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    SetClockSource(FixedClock);
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const uint8_t state = kStates[data[0] % sizeof kStates];
  const uint8_t setup = data[1];

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "fuzz playback");
  slot->sockfd = OpenLoopbackUdpSocket(0, "fuzz playback");
  slot->state = state;
  slot->sockfd_type = (setup & 0x01) ? SOCKFD_TYPE_TUNNEL : SOCKFD_TYPE_CAMERA;
  slot->fast_connect = 1;
  slot->robust_media = 1;
  slot->control_state = STATE_KEEP_ALIVE;
  slot->seq_no = data[0];
  memcpy(slot->osr_id, kOsr, 4);
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_port = htons(9);
  slot->peer_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setup & 0x20) {
    slot->keepaliveMsg_len = 48;
    memset(slot->keepaliveMsg, 0x99, 4);
    slot->keepaliveMsg[5] = 44;
    EncryptPkt(slot->keepaliveMsg + 4, 44);
  }
  if (setup & 0x10) {
    INTERNAL_SOCK_T &w = windowInfo[2];
    w.window_no = 2;
    memcpy(w.osr_ids[0], kOsr, 4);
    w.sock_info[1] = slot;
    w.win_mode = static_cast<uint8_t>(0x20 | ((setup & 0x02) ? 0x01 : 0x02));
    w.robust_on = 1;
    if (setup & 0x04) w.job_flags |= kJobFlagSingleFile;
    w.media_port = 0;  // no viewer port: forwards fail quietly
  }

  std::vector<uint8_t> pkt(data + 2, data + size);
  const bool tunnel = (setup & 0x01) != 0;
  if ((setup & 0x80) && !tunnel && pkt.size() >= 8) EncryptPkt(pkt.data() + 4, pkt.size() - 4);
  sockaddr_in src = slot->peer_addr;
  const int len = static_cast<int>(pkt.size());
  switch (state) {
    case STATE_GET_REMOTE_STORAGE_FILE_NAMES:
    case STATE_GET_REMOTE_STORAGE_FILE_NAMES2:
    case STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES:
      HandleGetRemoteStroageFileNamesReply(slot, pkt.data(), len, &src, sizeof src);
      break;
    case STATE_RECV_FILE:
      RecvFileOverMediaChannel(slot, pkt.data(), len, &src, sizeof src);
      break;
    default:
      HandlePlaybackPkt(slot, pkt.data(), len, &src, (setup & 0x40) ? 0 : PLAY_RESP_OP);
      break;
  }
  PlayOutGeneric(&Msockfd);
  RetransmitCheckForPlayback(slot, 2, FixedClock() + 20000);
  RunDeferredWork(&Msockfd);

  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  return 0;
}
