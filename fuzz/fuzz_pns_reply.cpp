// A push registration and the answers it may get. Input: byte 0 the form (bits 0-1), the specific
// flag (bit 2) and the holding server (bits 3-4); bytes 1-6 window 7's record count, code 217,
// trigger-source byte, scene counts c1 and c2, camera count; then up to 25 scene bytes and the
// record bytes as far as the input reaches; the rest, in 3-byte steps, the events after the sends:
// an answer from server (b1 % 5, where 3 is a stranger and 4 a known address on a wrong port) or a
// resend cycle or the decision. Whatever the bytes, no buffer is overrun and the registration's
// socket is closed again. Datagrams only go to 127.0.0.11-13.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "lookup/pns.h"

namespace {
uint64_t FixedClock() { return 5000000; }
const char *const kServers[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    SetClockSource(FixedClock);
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    Settings s;
    s.set("push_servers", "127.0.0.11:40001,127.0.0.12:40002,127.0.0.13:40003");
    SetCurrentSettings(s);
    for (int i = 0; i < 3; ++i) p2pd_static_ip[i] = inet_addr(kServers[i]);
    return true;
  }();
  (void)ready;
  if (size < 7) return 0;
  const uint8_t form = data[0] & 3;
  const bool specific = (data[0] & 4) != 0;
  const int holder = (data[0] >> 3) & 3;
  is_zwave_push = form;

  INTERNAL_SOCK_T &w = windowInfo[7];
  w.window_no = 7;
  w.cam_id[0] = 1;
  w.cam_register_info.p2pd_ip = holder < 3 ? inet_addr(kServers[holder]) : 0;
  const size_t count = data[1];
  w.pns_code_217 = data[2];
  const uint8_t source[2] = {0, data[3]};
  memcpy(&w.pns_trigger_source, source, 2);
  size_t at = 7;
  uint8_t scene[25] = {};
  scene[4] = data[4];
  scene[5] = data[5];
  for (size_t i = 6; i < 25 && at < size; ++i) scene[i] = data[at++];
  if (count > 0) {
    w.trigger_records = new uint8_t[count * 32]();
    const size_t n = size - at < count * 32 ? size - at : count * 32;
    memcpy(w.trigger_records, data + at, n);
    at += n;
    w.trigger_record_count = static_cast<uint8_t>(count);
  }
  if (w.pns_code_217 == 1 && (data[3] & 0x80)) {
    w.scene_event = count > 0 ? w.trigger_records + 32 * (count - 1) : new uint8_t[25]();
    memcpy(w.scene_event, scene, 25);
  }
  w.pns_camid_count = data[6];
  if (w.pns_camid_count > 0) w.pns_camid_list = new uint8_t[3 * w.pns_camid_count]();

  if (RegisterToPnsServers(7, specific ? -1 : 0) == 0 && w.sock_info[2] != nullptr) {
    SOCKFD_INFO_NAME *slot = w.sock_info[2];
    const int index = SlotIndex(&Msockfd, slot);
    for (; at + 3 <= size; at += 3) {
      const uint8_t kind = data[at] % 8;
      if (kind == 6) {
        ReTryRegisterToPnsServers(slot);
        continue;
      }
      if (kind == 7) {
        LocatePNS_TimeUp_Handler(slot);
        break;
      }
      const int who = data[at + 1] % 5;
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = inet_addr(who < 3 ? kServers[who] : "127.0.0.99");
      from.sin_port = htons(static_cast<uint16_t>(who < 3 ? 40001 + who : (who == 3 ? 40001 : 40009)));
      uint8_t pkt[16] = {};
      pkt[5] = 0x55;
      pkt[2] = data[at + 2];
      int window = -1;
      ProcessPNSReply(&Msockfd, index, pkt, sizeof pkt, &from, sizeof from, &window);
    }
  }
  for (int k = 0; k < kMaxWindows; ++k) CloseWindowInfo(static_cast<int8_t>(k));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  ResetPnsState();
  return 0;
}
