// Shared set-up of the play-road component tests: the engine in-process with no threads (the test
// steps the main loop itself), a manual clock, a seeded random source, a camera socket on
// 127.0.0.2 speaking through the peers' own codec, and a recorder in place of every viewer reply.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "loop/main_loop.h"
#include "camera_codec.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "camera/md5.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "local/road_replies.h"
#include "wsqc/engine_state.h"
#include "wsqc/integration/udp_test_socket.h"

namespace road_test {

// Every viewer reply the engine would have sent, as the reply table was called.
struct Reply {
  std::string kind;
  int window = -1;
  int failed = -1;
  int reason = -1;
  unsigned type = 0;
  uint16_t port_net = 0;
  int value = -1;
  std::vector<uint8_t> bytes;
  std::string text;
};

inline Reply R(const char *kind, int window = -1, int failed = -1, int reason = -1) {
  Reply r;
  r.kind = kind;
  r.window = window;
  r.failed = failed;
  r.reason = reason;
  return r;
}

inline std::vector<Reply> &Replies() {
  static std::vector<Reply> r;
  return r;
}

inline int RecPlay(uint16_t port, const uint8_t *pkt, int len, uint8_t failed, SOCKFD_INFO_NAME *, int window,
                   uint8_t reason, const uint8_t *cam) {
  Reply r = R("play", window, failed, reason);
  r.port_net = port;
  if (pkt != nullptr && len > 0) r.bytes.assign(pkt, pkt + len);
  if (cam != nullptr) r.text = std::to_string(cam[0]) + "," + std::to_string(cam[1]) + "," + std::to_string(cam[2]);
  Replies().push_back(r);
  return window;
}
inline int RecCamStatus(const char *id, const char *status, const CAMID_ON_P2PD_T &) {
  Reply r = R("cam_status");
  r.text = std::string(id) + ":" + status;
  Replies().push_back(r);
  return 0;
}
inline void RecClosed(int window, bool) { Replies().push_back(R("window_closed", window)); }
inline int RecMotor(int window, int type, int value, uint8_t model, uint8_t speed) {
  Reply r = R("motor", window);
  r.type = static_cast<unsigned>(type);
  r.value = value;
  r.bytes = {model, speed};
  Replies().push_back(r);
  return 0;
}
inline int RecMd(SOCKFD_INFO_NAME *, int type, int window, uint8_t failed, int value) {
  Reply r = R("md", window, failed);
  r.type = static_cast<unsigned>(type);
  r.value = value;
  Replies().push_back(r);
  return 0;
}
inline int RecTime(const uint8_t *, int, uint8_t failed, int window) {
  Replies().push_back(R("cam_time", window, failed));
  return 0;
}
inline int RecAudio(SOCKFD_INFO_NAME *, int window, uint8_t value) {
  Reply r = R("audio", window);
  r.value = value;
  Replies().push_back(r);
  return 0;
}
inline void RecStatus(int type, int window, const char *, const uint8_t *data, int len) {
  Reply r = R("status", window);
  r.type = static_cast<unsigned>(type);
  if (data != nullptr && len > 0) r.bytes.assign(data, data + len);
  Replies().push_back(r);
}
inline int RecTemperature(int window, const uint8_t *rec, size_t len) {
  Reply r = R("temperature", window);
  r.bytes.assign(rec, rec + len);
  Replies().push_back(r);
  return 0;
}
inline void RecNormal(SOCKFD_INFO_NAME *, const sockaddr_in *, unsigned type, uint8_t window, uint8_t failed,
                      uint8_t reason) {
  Reply r = R("normal", window, failed, reason);
  r.type = type;
  Replies().push_back(r);
}

inline int Count(const std::string &kind) {
  int n = 0;
  for (const Reply &r : Replies())
    if (r.kind == kind) ++n;
  return n;
}
inline const Reply *Last(const std::string &kind) {
  for (auto it = Replies().rbegin(); it != Replies().rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

inline uint64_t &ManualNow() {
  static uint64_t now = 1000000;
  return now;
}
inline uint64_t ManualClock() { return ManualNow(); }

using udp_test::Addr;
using udp_test::Bound;
using udp_test::PortOf;

// Waits up to 500 ms for one datagram (the engine has already sent it when this is called; the
// wait only covers the loopback hand-over).
inline std::optional<std::vector<uint8_t>> Receive(int fd, sockaddr_in *from = nullptr, int wait_ms = 500) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
  std::vector<uint8_t> buf(9000);
  sockaddr_in src{};
  socklen_t n = sizeof src;
  ssize_t r = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src), &n);
  if (r < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(r));
  if (from != nullptr) *from = src;
  return buf;
}

// Every datagram waiting on the socket, without waiting for more.
inline std::vector<std::vector<uint8_t>> Drain(int fd) {
  std::vector<std::vector<uint8_t>> all;
  while (auto d = Receive(fd, nullptr, 0)) all.push_back(*d);
  return all;
}

inline std::vector<uint8_t> Unscrambled(std::vector<uint8_t> d) {
  EXPECT_TRUE(peer::Unscramble(d)) << "engine datagram failed its checksum";
  return d;
}

inline std::vector<uint8_t> Md5Of(const std::string &password, const uint8_t challenge[16]) {
  md5_context c;
  md5_starts(&c);
  md5_update(&c, reinterpret_cast<const uint8_t *>(password.data()), password.size());
  md5_update(&c, challenge, 16);
  std::vector<uint8_t> out(16);
  md5_finish(&c, out.data());
  return out;
}

constexpr uint8_t kCamId[3] = {122, 44, 255};  // "123045256"
constexpr uint8_t kSlotOsr[4] = {0x11, 0x22, 0x33, 0x44};
constexpr uint8_t kWindowOsr0[4] = {0x11, 0x22, 0x33, 0x44};
constexpr uint8_t kWindowOsr1[4] = {0x55, 0x66, 0x77, 0x88};
constexpr uint8_t kWindowOsr2[4] = {0x99, 0xAA, 0xBB, 0xCC};
constexpr char kPassword[] = "secret-pw";

class RoadTest : public ::testing::Test {
 protected:
  // The engine's tables, settings and globals, put back after TearDown (wsqc/engine_state.h).
  engine_state::Kept kept_;
  void SetUp() override {
    Settings s;
    SetCurrentSettings(s);
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts), 0);
    ResetHandlers();
    // These tests drive the datagram path; the time-out scan has tests of its own and would
    // otherwise act on the hand-made slots, whose resend times are left at 0.
    Handlers().RetransmitCheck = nullptr;
    ResetRoadReplies();
    RoadReplyTable &t = RoadReplies();
    t.play_reply = RecPlay;
    t.cam_status = RecCamStatus;
    t.window_closed = RecClosed;
    t.motor_notice = RecMotor;
    t.md_recording = RecMd;
    t.cam_time = RecTime;
    t.audio_status = RecAudio;
    t.status_update = RecStatus;
    t.temperature = RecTemperature;
    t.normal_reply = RecNormal;
    P2PMsgOwnerHooks() = P2PMsgOwners{};
    Replies().clear();
    ManualNow() = 1000000;
    SetClockSource(ManualClock);
    p2pc_seed_random(1234);
    camera_ = Bound("127.0.0.2");
    ASSERT_GT(camera_, 0);
  }
  void TearDown() override {
    if (camera_ > 0) close(camera_);
    if (spoofer_ > 0) close(spoofer_);
    ::Stop();
  }

  // A window with its camera identity and OSR IDs, as the play job prepares it.
  INTERNAL_SOCK_T &PrepareWindow(int w) {
    INTERNAL_SOCK_T &win = windowInfo[w];
    win.window_no = static_cast<uint8_t>(w);
    memcpy(win.cam_id, kCamId, 3);
    memcpy(win.osr_ids[0], kWindowOsr0, 4);
    memcpy(win.osr_ids[1], kWindowOsr1, 4);
    memcpy(win.osr_ids[2], kWindowOsr2, 4);
    CopyTextBounded(win.cam_password, sizeof win.cam_password, kPassword);
    win.media_port = 45678;
    return win;
  }

  // A camera slot of window `w` at position `pos`, its socket on 127.0.0.1, its peer the camera.
  SOCKFD_INFO_NAME *CameraSlot(uint8_t state, int w = 0, int pos = 1, uint8_t ch = CHANNEL_VIDEO) {
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test camera slot");
    slot->sockfd = OpenLoopbackUdpSocket(0, "test camera slot");
    slot->direction = DIRECTION_PEER;
    slot->sockfd_type = SOCKFD_TYPE_CAMERA;
    slot->ch_type = ch;
    slot->state = state;
    slot->seq_no = 40;
    memcpy(slot->osr_id, pos >= 2 ? kWindowOsr1 : kSlotOsr, 4);
    CopyTextBounded(slot->cam_password, sizeof slot->cam_password, kPassword);
    slot->peer_addr = Addr("127.0.0.2", PortOf(camera_));
    windowInfo[w].sock_info[pos] = slot;
    return slot;
  }

  int IndexOf(const SOCKFD_INFO_NAME *slot) const { return SlotIndex(&Msockfd, slot); }

  // A camera datagram as the camera would send it, not yet scrambled.
  std::vector<uint8_t> FromCamera(uint8_t op, const SOCKFD_INFO_NAME *slot, size_t length = 0,
                                  uint8_t sender = peer::kSenderCamera) {
    peer::Header h;
    h.key = 0x3C;
    h.op = op;
    h.seq = slot ? slot->seq_no : 0;
    h.sender = sender;
    memcpy(h.cam_id.data(), kCamId, 3);
    if (slot) memcpy(h.osr_id.data(), slot->osr_id, 4);
    return peer::Build(h, {}, length);
  }

  void SendFrom(int fd, const SOCKFD_INFO_NAME *slot, std::vector<uint8_t> d, bool scramble = true) {
    if (scramble) {
      ASSERT_TRUE(peer::Scramble(d));
    }
    sockaddr_in to = Addr("127.0.0.1", SocketLocalPort(slot->sockfd));
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  void CameraSends(const SOCKFD_INFO_NAME *slot, std::vector<uint8_t> d, bool scramble = true) {
    SendFrom(camera_, slot, std::move(d), scramble);
  }
  // One pass of the main loop that handles what has arrived.
  int Pass() { return P2PcLoopPass(200); }

  // Direct call of the handler with an unscrambled datagram from the camera's address.
  int Handle(SOCKFD_INFO_NAME *slot, std::vector<uint8_t> d, int expected, const char *ip = "127.0.0.2") {
    sockaddr_in src = Addr(ip, PortOf(camera_));
    return ProcessP2PMsg(&Msockfd, IndexOf(slot), d.data(), static_cast<int>(d.size()), &src, sizeof src, expected);
  }

  int camera_ = -1;
  int spoofer_ = -1;
};

}  // namespace road_test
