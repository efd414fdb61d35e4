// The tunnel thread's handler of engine datagrams. Input: byte 0 sets the live tunnel's marks
// (fast connect, channel 2 spoken, the last ops) and whether the datagram's tunnel ID is made the
// live one; the rest is the datagram. The tunnel writes into a socket pair that is drained; answers
// go to a loopback socket of the target. Creation requests are never registered, so no connect is
// ever tried. Whatever the bytes, nothing is read or written past the datagram.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "tunnel/tunnel.h"

namespace {

constexpr uint32_t kLiveId = 0x0BADCAFE;

struct Rig {
  int thread_sock = -1;
  int sink = -1;
  sockaddr_in sink_addr{};
  int relay_end = -1;
  tunnel *t = nullptr;
};

Rig &TheRig() {
  static Rig rig = [] {
    Rig r;
    r.thread_sock = OpenLoopbackUdpSocket(0, "fuzz tunnel thread");
    r.sink = OpenLoopbackUdpSocket(0, "fuzz engine slot");
    r.sink_addr.sin_family = AF_INET;
    r.sink_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r.sink_addr.sin_port = htons(SocketLocalPort(r.sink));
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
    r.relay_end = sv[1];
    r.t = new tunnel;
    r.t->post_sock = sv[0];
    r.t->tunnel_id = kLiveId;
    r.t->ch1_fd = r.thread_sock;
    r.t->ch1_addr = r.sink_addr;
    TunnelListPush(r.t);
    return r;
  }();
  return rig;
}

void Drain(int fd) {
  uint8_t buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    p2pc_seed_random(3);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  Rig &rig = TheRig();
  const uint8_t marks = data[0];
  rig.t->fc = marks & 1;
  rig.t->ch2_fd = (marks & 2) ? rig.thread_sock : 0;
  rig.t->ch2_addr = rig.sink_addr;
  rig.t->last_op_ch1 = (marks & 4) ? kRawMediaMark : 110;
  rig.t->released.store(false);
  std::vector<uint8_t> d(data + 1, data + size);
  if ((marks & 8) && d.size() >= 4) {
    const uint32_t id = kLiveId;
    memcpy(d.data(), &id, 4);
  }
  ProcessP2PcMainThreadPackets(rig.thread_sock, d.empty() ? nullptr : d.data(), static_cast<int>(d.size()),
                               &rig.sink_addr);
  Drain(rig.relay_end);
  Drain(rig.sink);
  return 0;
}
