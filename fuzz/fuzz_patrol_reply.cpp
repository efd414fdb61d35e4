// Patrol answers (136 and 138) of a pan/tilt camera, read into the viewer's patrol replies.
// Input: byte 0 picks the reply type and whether the window exists; the rest is the camera
// datagram from its header on. Whatever the bytes, nothing is read outside them.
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
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "fuzz patrol");
  memcpy(slot->osr_id, kOsr, 4);
  if (setup & 0x02) {
    windowInfo[3].window_no = 3;
    memcpy(windowInfo[3].osr_ids[0], kOsr, 4);
    windowInfo[3].sock_info[1] = slot;
  }
  std::vector<uint8_t> pkt(data + 1, data + size);
  if ((setup & 0x04) && pkt.size() >= 13) memcpy(pkt.data() + 9, kOsr, 4);
  SendPatrolReply2OSR(pkt.data(), static_cast<int>(pkt.size()), (setup & 0x01) ? 36 : 34,
                      (setup & 0x08) ? slot : nullptr);
  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  return 0;
}
