// The resend and time-out scan with all 55 slots in use (ten windows' channels, none due), against
// the same scan over an empty table. The scan runs on every pass of the main loop, so its cost with
// a full table is what a busy engine pays between datagrams. The full-table run reports its ratio
// to the empty scan measured in the same run ("x_empty").
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/P2Pc.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "loop/retransmit_scan.h"
#include "core/sock_table.h"

namespace {

MULTI_SOCKFD_NAME g_empty;

// 55 slots spread over windows 0..9 in the states a playing engine holds: media, keep-alive on
// the control channel, idle server slots; every next check a minute away.
void FillTable() {
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  const uint64_t later = gettime_ms() + 60000;
  const uint8_t states[6] = {STATE_IDLE, STATE_MEDIA, STATE_IDLE, STATE_KEEP_ALIVE, STATE_PLAY, STATE_USE};
  const uint8_t types[6] = {SOCKFD_TYPE_SERVER, SOCKFD_TYPE_CAMERA, SOCKFD_TYPE_SERVER,
                            SOCKFD_TYPE_CAMERA, SOCKFD_TYPE_CAMERA, SOCKFD_TYPE_CAMERA};
  for (int i = 0; i < kMaxSockSlots; ++i) {
    SOCKFD_INFO_NAME &s = Msockfd.sock[i];
    const int w = i / 6, k = i % 6;
    s.sock_flags = SOCK_FLAG_IN_USE;
    s.direction = DIRECTION_PEER;
    s.state = states[k];
    s.sockfd_type = types[k];
    s.reTx_cnt = 3;
    s.txMsg_len = 32;
    s.next_tx_ms = later;
    s.osr_id[0] = static_cast<uint8_t>(w + 1);
    windowInfo[w].sock_info[k] = &s;
    windowInfo[w].osr_ids[0][0] = static_cast<uint8_t>(w + 1);
  }
}

double NsPerEmptyScan() {
  InitMsockfd(&g_empty);
  constexpr int kRounds = 200000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    RetransmitCheck(&g_empty);
    benchmark::ClobberMemory();
  }
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / kRounds;
}

void BM_RetransmitCheckEmptyTable(benchmark::State &state) {
  debugFilter = 0;
  InitMsockfd(&g_empty);
  for (auto _ : state) {
    RetransmitCheck(&g_empty);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RetransmitCheckEmptyTable);

void BM_RetransmitCheckAllSlotsInUse(benchmark::State &state) {
  debugFilter = 0;
  const double empty_ns = NsPerEmptyScan();
  FillTable();
  for (auto _ : state) {
    RetransmitCheck(&Msockfd);
    benchmark::ClobberMemory();
  }
  int in_use = 0;
  for (const auto &s : Msockfd.sock) in_use += (s.sock_flags & SOCK_FLAG_IN_USE) ? 1 : 0;
  if (in_use != kMaxSockSlots) state.SkipWithError("the scan released slots it should have kept");
  // The same scan timed by hand, so it compares with the empty scan timed the same way.
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; ++i) {
    RetransmitCheck(&Msockfd);
    benchmark::ClobberMemory();
  }
  const double full_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
  state.counters["x_empty"] = empty_ns > 0 ? full_ns / empty_ns : 0;
  InitMsockfd(&Msockfd);
  InitWindowInfo();
}
BENCHMARK(BM_RetransmitCheckAllSlotsInUse);

}  // namespace
