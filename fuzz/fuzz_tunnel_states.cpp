// The tunnel channel state machine across its states, as the main loop offers it what the tunnel
// thread hands back. Input: byte 0 picks the slot state, byte 1 the slot and window set-up, byte 2
// the expected opcode (252 takes any); the rest is the datagram. Bit 7 of byte 1 writes the slot's
// OSR ID into the datagram (bytes 9-12 and 10-13) so the fuzzer reaches the steps behind that check.
// Whatever the bytes, nothing is read or written outside the datagram or the tables, and every
// socket opened is closed again.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "local/road_replies.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"

namespace {

constexpr uint8_t kStates[] = {
    STATE_CREATE_HTTP_TUNNEL,  STATE_HT_WAIT_38,         STATE_HT_PORT_INFO_REQ,   STATE_HT_TRY,
    STATE_HT_USE,              STATE_HT_LOGIN,           STATE_HT_DIGEST,          STATE_HT_CONTROL,
    STATE_HT_PLAY,             STATE_HT_STOP,            STATE_HT_PAUSE,           STATE_HT_RESUME,
    STATE_HT_CLOSE,            STATE_HT_KEEP_ALIVE,      STATE_HT_SET_SETTINGS,    STATE_HT_GET_SETTINGS,
    STATE_HT_QUERY_STATUS,     STATE_HT_WAIT_129,        STATE_HT_WAIT_132,        STATE_HT_WAIT_136,
    STATE_HT_WAIT_138,         STATE_HT_GET_IR_SETTINGS, STATE_HT_SET_IR_SETTINGS, STATE_HT_UPGRADE_IPCAM,
    STATE_HT_UPGRADE_STATUS,   STATE_HT_SET_3GPP_SETTINGS, STATE_HT_GET_3GPP_SETTINGS, STATE_HT_PLAY_STORAGE,
    STATE_HT_GET_ANY_SETTINGS, STATE_HT_SET_ANY_SETTINGS, STATE_HT_AUDIO_COMMAND,   STATE_HT_DEL_SDCARD_FILE,
    STATE_HT_GET_ANY_SETTINGS2, STATE_HT_SET_ANY_SETTINGS2};
constexpr uint8_t kOsr[4] = {0x10, 0x20, 0x30, 0x40};
constexpr uint8_t kCtrlOsr[4] = {0x50, 0x60, 0x70, 0x80};
constexpr uint32_t kTid = 0x600D;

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
int NoUpgrade(SOCKFD_INFO_NAME *, int, int, const uint8_t *, int, uint8_t, uint8_t) { return 0; }

uint64_t FixedClock() { return 5000000; }

SOCKFD_INFO_NAME *Link(uint8_t state, uint8_t ch, const uint8_t osr[4], uint8_t magic) {
  SOCKFD_INFO_NAME *s = GetFreeSockInfo(&Msockfd, "fuzz");
  s->sockfd = OpenLoopbackUdpSocket(0, "fuzz");
  s->direction = DIRECTION_TUNNEL;
  s->sockfd_type = SOCKFD_TYPE_TUNNEL;
  s->ch_type = ch;
  s->state = state;
  s->tunnel_id = kTid;
  s->magic_id = magic;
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
  DestroyAllTunnels();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    SetClockSource(FixedClock);
    p2pc_seed_random(7);
    RoadReplies() =
        RoadReplyTable{NoPlay, NoStatus, NoClosed, NoMotor, NoMd, NoTime, NoAudio, NoUpdate, NoTemperature, NoNormal};
    LookupReplies().upgrade_status = NoUpgrade;
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    // Nothing serves the tunnel port: what the steps send there goes nowhere.
    TUNNEL_THREAD_LISTEN_PORT.store(9);
    (void)freopen("/dev/null", "w", stdout);
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const uint8_t state = kStates[data[0] % sizeof kStates];
  const uint8_t setup = data[1];
  const int expected = data[2];

  const int wno = (setup & 0x10) ? 7 : 0;
  INTERNAL_SOCK_T &w = windowInfo[wno];
  w.window_no = static_cast<uint8_t>(wno);
  w.cam_id[0] = 1;
  memcpy(w.osr_ids[1], kCtrlOsr, 4);
  memcpy(w.osr_ids[2], kOsr, 4);
  w.win_mode = static_cast<uint8_t>(((setup & 0x0C) >> 1) | ((setup & 0x20) ? 0x20 : 0));
  w.cam_register_info.model_id = (setup & 0x40) ? 5 : 7;
  w.any_reply_type = 254;
  const bool control = setup & 0x02;
  SOCKFD_INFO_NAME *slot = Link(state, control ? CHANNEL_CONTROL : CHANNEL_VIDEO, control ? kCtrlOsr : kOsr,
                                (setup & 0x01) ? P2PD_SERVER_MAGIC_ID : HTTP_RELAY_SERVER_MAGIC_ID);
  slot->fast_connect = (setup & 0x40) ? 1 : 0;
  SetSlotTunnelCallback(slot, TunnelCallbackOfKind(1 + (setup >> 5) % 6));
  w.sock_info[control ? 5 : 4] = slot;
  if (control) w.sock_info[4] = Link(STATE_HT_DIGEST, CHANNEL_VIDEO, kOsr, HTTP_RELAY_SERVER_MAGIC_ID);
  tunnel *t = new tunnel;
  t->tunnel_id = kTid;
  TunnelListPush(t);

  // The datagram, in a buffer of exactly its length so the sanitizer sees any step past its end.
  std::vector<uint8_t> pkt(data + 3, data + size);
  if ((setup & 0x80) && pkt.size() >= 14) {
    memcpy(pkt.data() + 9, slot->osr_id, 4);
    if (pkt[3] >= 200 || pkt[3] == 36 || pkt[3] == 38) memcpy(pkt.data() + 10, slot->osr_id, 4);
  }
  ProcessTunnelThreadPkt(&Msockfd, SlotIndex(&Msockfd, slot), pkt.empty() ? nullptr : pkt.data(),
                         static_cast<int>(pkt.size()), nullptr, 0, expected);
  if ((slot->sock_flags & SOCK_FLAG_IN_USE) && FindWindowNo(slot, slot->osr_id) >= 0)
    TunnelSlotDue(&Msockfd, slot, FindWindowNo(slot, slot->osr_id), FixedClock() + 100000);
  Reset();
  return 0;
}
