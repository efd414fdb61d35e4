// The tunnel thread's handling of what a relay sends back: the descrambling and raw-media rules and
// the forwarding to the engine's slots, then the close it makes up when a relay ends the tunnel.
// Input: byte 0 the request code, byte 1 the marks (fast connect, channel 2 spoken, the last op of
// each channel), the rest the payload (at most 2,048 bytes, as the reader hands it over).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "tunnel/tunnel.h"

namespace {

constexpr uint8_t kCodes[] = {TUNNEL_DATA, TUNNEL_TALK, TUNNEL_SIGNAL, TUNNEL_OPEN};
constexpr uint8_t kLastOps[] = {0xD0, 4, 100, 109, 110, 113, 124, kRawMediaMark};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int thread_sock = -1, sink = -1;
  static sockaddr_in sink_addr{};
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    p2pc_seed_random(3);
    thread_sock = OpenLoopbackUdpSocket(0, "fuzz tunnel thread");
    sink = OpenLoopbackUdpSocket(0, "fuzz engine slot");
    sink_addr.sin_family = AF_INET;
    sink_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sink_addr.sin_port = htons(SocketLocalPort(sink));
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const size_t n = std::min<size_t>(size - 2, kTunnelMaxData);
  tunnel *t = new tunnel;
  t->tunnel_id = 0x5151;
  t->last_req = kCodes[data[0] % sizeof kCodes];
  const uint8_t marks = data[1];
  t->fc = marks & 1;
  t->ch1_fd = thread_sock;
  t->ch1_addr = sink_addr;
  t->ch2_fd = (marks & 2) ? thread_sock : 0;
  t->ch2_addr = sink_addr;
  t->last_op_ch1 = kLastOps[(marks >> 2) & 7];
  t->last_op_ch2 = (marks & 0x20) ? 109 : 4;
  memcpy(t->rx_buf, data + 2, n);
  HandleTunnelPayload(t, static_cast<int>(n));
  uint8_t close_pkt[48];
  MakeServerClosePacket(t, close_pkt, sizeof close_pkt);
  uint8_t buf[4096];
  while (recv(sink, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  delete t;
  return 0;
}
