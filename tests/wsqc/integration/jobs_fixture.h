// The engine in-process for the one-shot job, LAN search and online-check tests: no engine
// threads (the test steps the main loop), a manual engine clock, a seeded random source, the
// viewer as its one loopback socket at the viewer's port 6038 (the only socket the engine takes
// requests from, and where its replies and notices all arrive, from the engine's port), and the
// job services installed as Run installs them.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop/main_loop.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "lookup/lan_search.h"
#include "local_message.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "lookup/online_status.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/road_replies.h"
#include "jobs/settings_jobs.h"
#include "wsqc/engine_state.h"

namespace jobs_test {

constexpr uint64_t kT0 = 5'000'000;
constexpr const char *kCameraId = "123045256";
constexpr uint16_t kEnginePort = 6037;
constexpr uint16_t kViewerPort = 6038;

inline uint64_t &Now() {
  static uint64_t now = kT0;
  return now;
}
inline uint64_t ManualClock() { return Now(); }

inline std::array<uint8_t, 3> CamIdBytes(const char *text = kCameraId) {
  std::array<uint8_t, 3> b{};
  ConvertIPCID(text, b.data(), true);
  return b;
}

inline sockaddr_in Sockaddr(const char *ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// One datagram received by a test socket.
struct Got {
  peer::Bytes bytes;
  sockaddr_in from{};
};

inline std::optional<Got> ReceiveOn(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
  Got g;
  g.bytes.resize(9000);
  socklen_t n = sizeof g.from;
  const ssize_t r = recvfrom(fd, g.bytes.data(), g.bytes.size(), 0, reinterpret_cast<sockaddr *>(&g.from), &n);
  if (r < 0) return std::nullopt;
  g.bytes.resize(static_cast<size_t>(r));
  return g;
}

inline int BoundSocket(const char *ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Sockaddr(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A viewer request with the window, camera ID and password every job request carries.
inline peer::LocalMessageWriter Request(uint8_t type, uint8_t window = 0) {
  peer::LocalMessageWriter w(type);
  w.Add(1, 1, window);
  w.AddText(2, kCameraId);
  w.AddText(3, "campw");
  return w;
}

class JobsTest : public ::testing::Test {
 protected:
  // The engine's tables, settings and globals, put back after TearDown (wsqc/engine_state.h).
  engine_state::Kept kept_;
  virtual void Configure(Settings &) {}

  void SetUp() override {
    Settings s;
    Configure(s);
    SetCurrentSettings(s);
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(kViewerPort, kEnginePort, opts), 0);
    ResetHandlers();
    ResetRoadReplies();
    ResetLookupReplies();
    InstallJobServices();
    Now() = kT0;
    SetClockSource(ManualClock);
    p2pc_seed_random(77);
    viewer_ = BoundSocket("127.0.0.1", kViewerPort);
    ASSERT_GT(viewer_, 0);
  }

  void TearDown() override {
    StopOnlineStatusCheck();
    ::Stop();
    CleanAutoSearchList();
    if (viewer_ > 0) close(viewer_);
  }

  // Sends a request from the viewer's socket and lets the loop take it.
  void SendRequest(const peer::Bytes &datagram) {
    sockaddr_in to = Sockaddr("127.0.0.1", kEnginePort);
    ASSERT_EQ(sendto(viewer_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    Pass(200);
  }

  static int Pass(int wait_ms = 20) { return P2PcLoopPass(wait_ms); }

  // The engine clock `ms` later, then one pass.
  static void Advance(uint64_t ms) {
    Now() += ms;
    Pass(5);
  }

  // Passes until pred holds (peer threads answer in real time while the engine clock stands).
  static bool PumpUntil(const std::function<bool()> &pred, int passes = 100) {
    for (int i = 0; i < passes; ++i) {
      if (pred()) return true;
      Pass(20);
    }
    return pred();
  }

  // The next message on a socket, read as the viewer reads it: the viewer takes nothing that does
  // not come from the engine's request port, so neither does a test.
  static std::optional<peer::LocalMessage> NextMessage(int fd, int wait_ms = 300) {
    auto g = ReceiveOn(fd, wait_ms);
    if (!g) return std::nullopt;
    EXPECT_EQ(g->from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(g->from.sin_port), kEnginePort) << "a datagram for the viewer left from another port";
    return peer::ParseLocalMessage(g->bytes);
  }
  // The next reply or notice at the viewer's socket.
  std::optional<peer::LocalMessage> Message(int wait_ms = 300) { return NextMessage(viewer_, wait_ms); }

  // Waits for the next reply or notice at the viewer's socket while stepping the loop.
  std::optional<peer::LocalMessage> PumpMessage(int passes = 100) {
    for (int i = 0; i < passes; ++i) {
      if (auto m = NextMessage(viewer_, 0)) return m;
      Pass(20);
    }
    return NextMessage(viewer_, 0);
  }

  static bool WindowOpen(int w) { return windowInfo[w].req_sockfd != 0; }

  int viewer_ = -1;
};

// Every datagram waiting on a socket, without waiting for more.
inline std::vector<Got> DrainSocket(int fd, int wait_ms = 50) {
  std::vector<Got> all;
  while (auto g = ReceiveOn(fd, all.empty() ? wait_ms : 0)) all.push_back(*g);
  return all;
}

inline peer::Bytes Plain(const peer::Bytes &wire) {
  auto p = peer::Unscrambled(wire);
  EXPECT_TRUE(p.has_value()) << "engine datagram failed its checksum";
  return p.value_or(peer::Bytes{});
}

// The interface table the engine searches from, written as the interface refresh would.
inline void SetInterfaces(const std::vector<std::pair<const char *, int>> &ifaces) {
  std::lock_guard<std::mutex> lock(NicTableMutex());
  for (NIC_INFO_T &e : nic_info) {
    if (e.search_slot != nullptr) FreeSockInfo(e.search_slot);
    e = NIC_INFO_T{};
  }
  int i = 0;
  for (const auto &[ip, prefix] : ifaces) {
    NIC_INFO_T &e = nic_info[i++];
    inet_pton(AF_INET, ip, &e.ip_addr);
    e.netmask = htonl(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
    e.subnet = e.ip_addr & e.netmask;
    e.broadcast_addr = e.subnet | ~e.netmask;
  }
  nic_count.store(i);
}

}  // namespace jobs_test
