// RS-485 answers and settings reports as a camera may send them, and what becomes of them for the
// viewer. Input: byte 0 sets the slot (tunnel-thread link, the read answers the viewer, the window
// present); the rest is the datagram, marker included, already unscrambled as the media channel
// hands it over. Whatever the bytes, nothing is read outside them and no reply buffer overflows.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "streams/rs485_ctrl.h"

namespace {

constexpr uint8_t kOsr[4] = {0x10, 0x20, 0x30, 0x40};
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
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "fuzz rs485");
  slot->state = STATE_MEDIA;
  slot->sockfd_type = (setup & 0x01) ? SOCKFD_TYPE_TUNNEL : SOCKFD_TYPE_CAMERA;
  slot->control_state = (setup & 0x02) ? 31 : 30;
  memcpy(slot->osr_id, kOsr, 4);
  if (setup & 0x04) {
    INTERNAL_SOCK_T &w = windowInfo[1];
    w.window_no = 1;
    memcpy(w.osr_ids[0], kOsr, 4);
    w.sock_info[1] = slot;
    w.cam_register_info.model_id = 10;
  }
  // The bytes as they arrived; the OSR ID is put in place when asked so the fuzzer reaches the
  // opcode handling.
  std::vector<uint8_t> pkt(data + 1, data + size);
  if ((setup & 0x08) && pkt.size() >= 17) memcpy(pkt.data() + 13, kOsr, 4);
  ProcessRS485Data(slot, pkt.data(), static_cast<int>(pkt.size()));
  SendRS485Settings2OSR(slot, pkt.data(), static_cast<int>(pkt.size()), pkt.size() > 21 ? pkt[21] : 1);
  SendRS485ControlReply2OSR(slot, pkt.data(), static_cast<int>(pkt.size()));

  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  return 0;
}
