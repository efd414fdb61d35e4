// The camera message handler across slot states, as the main loop calls it after unscrambling,
// followed by the loop's own play and stop steps. Input: byte 0 picks the slot state, byte 1 the
// slot and window set-up, byte 2 the expected opcode; the rest is the datagram. Bit 7 of byte 1
// writes the slot's sequence and OSR ID into the datagram so the fuzzer reaches the handlers
// behind those checks. Whatever the bytes, nothing is read or written outside the datagram or the
// tables, and every socket opened is closed again.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/log.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "camera/play_steps.h"
#include "local/road_replies.h"

namespace {

constexpr uint8_t kStates[] = {STATE_TRY,        STATE_USE,          STATE_LOGIN,       STATE_DIGEST,
                               STATE_CONTROL,    STATE_PLAY,         STATE_STOP,        STATE_PAUSE,
                               STATE_RESUME,     STATE_CLOSE,        STATE_KEEP_ALIVE,  STATE_GET_CAM_TIME,
                               STATE_LOGGED_IN,  STATE_SET_MD_RECORDING, STATE_PLAY_STORAGE, STATE_PRE_SETUP,
                               STATE_MEDIA,      STATE_HTTP_TUNNEL_REQ,  STATE_GET_SETTINGS, STATE_UPGRADE_IPCAM};
constexpr uint8_t kOsr[4] = {0x10, 0x20, 0x30, 0x40};
constexpr uint8_t kCtrlOsr[4] = {0x50, 0x60, 0x70, 0x80};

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

SOCKFD_INFO_NAME *Slot(uint8_t state, uint8_t ch, const uint8_t osr[4]) {
  SOCKFD_INFO_NAME *s = GetFreeSockInfo(&Msockfd, "fuzz");
  s->sockfd = OpenLoopbackUdpSocket(0, "fuzz");
  s->direction = DIRECTION_PEER;
  s->sockfd_type = SOCKFD_TYPE_CAMERA;
  s->ch_type = ch;
  s->state = state;
  s->seq_no = 77;
  memcpy(s->osr_id, osr, 4);
  // Nothing listens on the discard port; sends succeed and go nowhere.
  s->peer_addr.sin_family = AF_INET;
  s->peer_addr.sin_port = htons(9);
  s->peer_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  CopyTextBounded(s->cam_password, sizeof s->cam_password, "pw");
  return s;
}

void Reset() {
  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    SetClockSource(FixedClock);
    p2pc_seed_random(7);
    RoadReplyTable &t = RoadReplies();
    t = RoadReplyTable{NoPlay, NoStatus, NoClosed, NoMotor, NoMd, NoTime, NoAudio, NoUpdate, NoTemperature, NoNormal};
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    // The per-datagram trace goes to standard output; keep the fuzzer's output readable.
    (void)freopen("/dev/null", "w", stdout);
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const uint8_t state = kStates[data[0] % sizeof kStates];
  const uint8_t setup = data[1];
  const uint8_t expected = data[2];

  INTERNAL_SOCK_T &w = windowInfo[0];
  w.window_no = 0;
  w.cam_id[0] = 1;
  memcpy(w.osr_ids[0], kOsr, 4);
  memcpy(w.osr_ids[1], kCtrlOsr, 4);
  w.win_mode = static_cast<uint8_t>((setup & 0x0C) >> 1);  // bits 1, 2: playback type 1, mobile stream
  w.win_flags = static_cast<uint8_t>(setup & 0x11);        // retrying, pre-setup
  w.prev_media_state = (setup & 0x01) ? STATE_PLAY : 0;
  w.cam_register_info.model_id = (setup & 0x20) ? 5 : 7;
  const bool control = setup & 0x02;
  SOCKFD_INFO_NAME *slot = Slot(state, control ? CHANNEL_CONTROL : CHANNEL_VIDEO, control ? kCtrlOsr : kOsr);
  slot->fast_connect = (setup & 0x40) ? 1 : 0;
  slot->fast_login = (setup & 0x20) ? 1 : 0;
  w.sock_info[control ? 3 : 1] = slot;
  if (control) w.sock_info[1] = Slot(STATE_LOGGED_IN, CHANNEL_VIDEO, kOsr);

  // The datagram, in a buffer of exactly its length so the sanitizer sees any step past its end.
  std::vector<uint8_t> pkt(data + 3, data + size);
  if ((setup & 0x80) && pkt.size() >= 13) {
    pkt[2] = slot->seq_no;
    memcpy(pkt.data() + 9, slot->osr_id, 4);
  }
  sockaddr_in src = slot->peer_addr;
  const int index = SlotIndex(&Msockfd, slot);
  const int r = ProcessP2PMsg(&Msockfd, index, pkt.empty() ? nullptr : pkt.data(), static_cast<int>(pkt.size()),
                              &src, sizeof src, expected);
  if (state == STATE_PLAY) OnPlayResult(&Msockfd, slot, pkt.data(), static_cast<int>(pkt.size()), r);
  if (state == STATE_STOP) OnStopResult(&Msockfd, slot, r);
  if (state == STATE_DIGEST) OnDigestResult(&Msockfd, slot, r);
  RunDeferredWork(&Msockfd);
  Reset();
  return 0;
}
