// The engine in-process for the lookup, channel-opening and scan tests: no engine threads, the main
// loop stepped one pass at a time, a manual engine clock, a seeded random source, the three
// rendezvous servers configured at 127.0.0.11-13, and every viewer reply recorded instead of sent.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loop/main_loop.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "base/config.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "lookup/rendezvous.h"
#include "loop/retransmit_scan.h"
#include "local/road_replies.h"
#include "wsqc/engine_state.h"

namespace lookup_test {

// What reached the viewer, in order.
struct Reply {
  std::string kind;  // "play", "status", "closed", "normal", "locate", "model", "upgrade", "wifi", ...
  int window = -1;
  int reason = 0;
  int value = 0;
  unsigned type = 0;
  std::string text;
};

inline std::vector<Reply> &Replies() {
  static std::vector<Reply> r;
  return r;
}
inline uint64_t &Now() {
  static uint64_t now = 0;
  return now;
}
inline uint64_t ManualClock() { return Now(); }

constexpr uint64_t kT0 = 1'000'000;  // engine time at the start of every test
constexpr const char *kCameraId = "123045256";

inline std::array<uint8_t, 3> CamIdBytes(const char *text = kCameraId) {
  std::array<uint8_t, 3> b{};
  ConvertIPCID(text, b.data(), true);
  return b;
}

inline void InstallRecorders() {
  RoadReplyTable &t = RoadReplies();
  t.play_reply = [](uint16_t port, const uint8_t *, int, uint8_t failed, SOCKFD_INFO_NAME *, int window,
                    uint8_t reason, const uint8_t *) {
    Replies().push_back({"play", window, reason, failed, port, ""});
    return window;
  };
  t.cam_status = [](const char *id, const char *status, const CAMID_ON_P2PD_T &) {
    Replies().push_back({"status", -1, 0, 0, 0, std::string(id) + ":" + status});
    return 0;
  };
  t.window_closed = [](int window, bool) { Replies().push_back({"closed", window, 0, 0, 0, ""}); };
  t.normal_reply = [](SOCKFD_INFO_NAME *, const sockaddr_in *, unsigned type, uint8_t window, uint8_t failed,
                      uint8_t reason) { Replies().push_back({"normal", window, reason, failed, type, ""}); };
  t.cam_time = [](const uint8_t *, int, uint8_t failed, int window) {
    Replies().push_back({"cam_time", window, 0, failed, 0, ""});
    return 0;
  };
  t.md_recording = [](SOCKFD_INFO_NAME *, int type, int window, uint8_t failed, int) {
    Replies().push_back({"md", window, 0, failed, static_cast<unsigned>(type), ""});
    return 0;
  };
  t.audio_status = [](SOCKFD_INFO_NAME *, int window, uint8_t value) {
    Replies().push_back({"audio", window, 0, value, 0, ""});
    return 0;
  };
  LookupReplyTable &l = LookupReplies();
  l.locate_result = [](int type, int window, uint8_t, uint8_t, uint8_t value) {
    Replies().push_back({"locate", window, 0, value, static_cast<unsigned>(type), ""});
  };
  l.model_id = [](uint8_t model) { Replies().push_back({"model", 0, 0, model, 0, ""}); };
  l.upgrade_status = [](SOCKFD_INFO_NAME *, int type, int window, const uint8_t *, int, uint8_t status, uint8_t) {
    Replies().push_back({"upgrade", window, status, 0, static_cast<unsigned>(type), ""});
    return 0;
  };
  l.wifi_reply = [](const uint8_t *, int, uint8_t op) {
    Replies().push_back({"wifi", 7, 0, op, 0, ""});
    return 0;
  };
}

inline std::vector<Reply> RepliesOf(const std::string &kind) {
  std::vector<Reply> out;
  for (const Reply &r : Replies())
    if (r.kind == kind) out.push_back(r);
  return out;
}

class LookupTest : public ::testing::Test {
 protected:
  // The engine's tables, settings and globals, put back after TearDown (wsqc/engine_state.h).
  engine_state::Kept kept_;
  // Servers configured by default; a test that wants none says so before SetUp runs.
  virtual bool ConfigureServers() const { return true; }

  void SetUp() override {
    Settings s;
    if (ConfigureServers()) {
      s.set("rendezvous_1_ip", "127.0.0.11");
      s.set("rendezvous_2_ip", "127.0.0.12");
      s.set("rendezvous_3_ip", "127.0.0.13");
    }
    SetCurrentSettings(s);
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
    ResetHandlers();
    Handlers().RetransmitCheck = RetransmitCheck;
    ResetRendezvousState();
    Replies().clear();
    InstallRecorders();
    Now() = kT0;
    SetClockSource(ManualClock);
    p2pc_seed_random(20240611);
  }

  void TearDown() override {
    ::Stop();
  }

  // Window `w` as the play job prepares it: requester, camera, password, OSR ID, LAN address.
  INTERNAL_SOCK_T &PrepareWindow(int w, uint32_t cam_lan_ip = 0) {
    INTERNAL_SOCK_T &win = windowInfo[w];
    win = INTERNAL_SOCK_T{};
    win.window_no = static_cast<uint8_t>(w);
    win.req_addr.sin_family = AF_INET;
    win.req_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    win.req_addr.sin_port = htons(6038);
    const auto id = CamIdBytes();
    memcpy(win.cam_id, id.data(), 3);
    CopyTextBounded(win.cam_password, sizeof win.cam_password, "1234");
    win.osr_ids[0][0] = 0x11;
    win.osr_ids[0][1] = 0x22;
    win.osr_ids[0][2] = static_cast<uint8_t>(0x30 + w);
    win.osr_ids[0][3] = 0x44;
    win.cam_lan_ip = cam_lan_ip;
    return win;
  }

  // A lookup or model-query slot claimed and stored as the request handling does.
  SOCKFD_INFO_NAME *ClaimJobSlot(int w, const char *label = "For find out model ID") {
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, label);
    windowInfo[w].sock_info[0] = slot;
    windowInfo[w].cam_register_info.replied_cnt = 0;
    return slot;
  }

  // Engine time `offset` ms after the start, then one pass of the loop.
  void At(uint64_t offset, int wait_ms = 5) {
    Now() = kT0 + offset;
    P2PcLoopPass(wait_ms);
  }

  // Passes at the current engine time until pred holds (answers from peer threads arrive in real
  // time while the engine clock stands still).
  bool PumpUntil(const std::function<bool()> &pred, int passes = 100) {
    for (int i = 0; i < passes; ++i) {
      if (pred()) return true;
      P2PcLoopPass(20);
    }
    return pred();
  }

  // Lets datagrams already sent settle in the peers' logs.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
};

// How many datagrams with opcode `op` a peer log holds (unscrambled ones only).
inline size_t CountOp(const peer::ReceivedLog &log, uint8_t op) {
  size_t n = 0;
  for (const peer::Received &r : log.Snapshot())
    if (r.plain.size() > 3 && r.plain[3] == op) ++n;
  return n;
}

inline bool WaitCount(const peer::ReceivedLog &log, uint8_t op, size_t n) {
  return log.WaitUntil(
      [&](const std::vector<peer::Received> &entries) {
        size_t k = 0;
        for (const peer::Received &r : entries)
          if (r.plain.size() > 3 && r.plain[3] == op) ++k;
        return k >= n;
      },
      std::chrono::milliseconds(2000));
}

// How many datagrams with opcode `op` the log holds once `expected` of them have come (the peer
// logs them on a thread of its own, up to 2 s after the engine sent them on a busy machine) and
// one more has had the time Settle gives to come: a test compares it with `expected`.
inline size_t SettledCount(const peer::ReceivedLog &log, uint8_t op, size_t expected) {
  if (expected > 0) WaitCount(log, op, expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return CountOp(log, op);
}

inline sockaddr_in Sockaddr(const char *ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

}  // namespace lookup_test
