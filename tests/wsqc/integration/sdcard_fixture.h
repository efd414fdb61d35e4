// Shared set-up of the SD-card playback and RS-485 component tests: the engine in-process with no
// threads (the test steps the loop or calls the handlers), a manual clock, a seeded random source,
// a camera socket on 127.0.0.2 speaking through the peers' own codec, and the viewer's port
// (127.0.0.1:6038) bound by the test, so every reply is read as the bytes that left the engine.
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
#include "core/p2pc_utility.h"
#include "streams/remote_playback.h"
#include "streams/rs485_ctrl.h"
#include "core/sock_table.h"
#include "wsqc/integration/udp_test_socket.h"
#include "wsqc/engine_state.h"

namespace sd_test {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kViewerPort = 6038;
constexpr uint16_t kEnginePort = 6037;
constexpr uint8_t kCamId[3] = {122, 44, 255};  // "123045256"
constexpr uint8_t kSlotOsr[4] = {0x11, 0x22, 0x33, 0x44};
constexpr uint16_t kMediaPort = 45678;

inline uint64_t &Now() {
  static uint64_t now = 1000000;
  return now;
}
inline uint64_t ManualClock() { return Now(); }

using udp_test::Addr;
using udp_test::Bound;
using udp_test::PortOf;

inline std::optional<Bytes> Receive(int fd, int wait_ms = 300, sockaddr_in *from = nullptr) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
  Bytes buf(70000);
  sockaddr_in src{};
  socklen_t n = sizeof src;
  ssize_t r = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src), &n);
  if (r < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(r));
  if (from != nullptr) *from = src;
  return buf;
}

// Everything waiting on the socket now (loopback hands datagrams over at once).
inline std::vector<Bytes> Drain(int fd) {
  std::vector<Bytes> all;
  while (auto d = Receive(fd, 20)) all.push_back(*d);
  return all;
}

// A viewer datagram read back: type and TLVs in order; TLV 103 takes its length from the 102
// before it.
struct Tlv {
  uint8_t type;
  uint8_t len_byte;
  Bytes value;
};
struct ViewerMsg {
  uint8_t type = 0;
  std::vector<Tlv> tlvs;
  Bytes raw;
  const Tlv *Find(uint8_t t) const {
    for (const Tlv &x : tlvs)
      if (x.type == t) return &x;
    return nullptr;
  }
  int U8(uint8_t t) const {
    const Tlv *x = Find(t);
    return x != nullptr && !x->value.empty() ? x->value[0] : -1;
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> v;
    for (const Tlv &x : tlvs) v.push_back(x.type);
    return v;
  }
  std::vector<std::string> Texts(uint8_t t) const {
    std::vector<std::string> out;
    for (const Tlv &x : tlvs)
      if (x.type == t) out.emplace_back(reinterpret_cast<const char *>(x.value.data()), strnlen(reinterpret_cast<const char *>(x.value.data()), x.value.size()));
    return out;
  }
};

inline std::optional<ViewerMsg> ParseViewer(const Bytes &d) {
  if (d.size() < 9 || d[0] != 0xAB || d[1] != 0xCD || d[4] != 1) return std::nullopt;
  if ((size_t{d[2]} << 8 | d[3]) + 4 != d.size()) return std::nullopt;
  ViewerMsg m;
  m.type = d[5];
  m.raw = d;
  size_t i = 6;
  size_t next_len = 0;
  bool have_next = false;
  while (i + 2 <= d.size()) {
    Tlv t{d[i], d[i + 1], {}};
    size_t len = t.len_byte;
    if (t.type == 103 && have_next) len = next_len;
    if (i + 2 + len > d.size()) return std::nullopt;
    t.value.assign(d.begin() + static_cast<long>(i + 2), d.begin() + static_cast<long>(i + 2 + len));
    if (t.type == 102 && len == 2) {
      next_len = size_t{t.value[0]} << 8 | t.value[1];
      have_next = true;
    }
    i += 2 + len;
    m.tlvs.push_back(t);
    if (t.type == 254) break;
  }
  if (i != d.size()) return std::nullopt;
  return m;
}

// Robust datagram from the camera (header fields big-endian).
inline Bytes RobustDatagram(uint32_t off, uint16_t fno, uint8_t flags, uint8_t file_id, const Bytes &payload) {
  Bytes b(32 + payload.size(), 0);
  b[0] = 0x21, b[1] = 0x43, b[2] = 0x65, b[3] = 0x87;
  for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(off >> (24 - 8 * k));
  b[20] = static_cast<uint8_t>(fno >> 8);
  b[21] = static_cast<uint8_t>(fno);
  b[24] = file_id;
  b[28] = flags;
  b[29] = 0xFC;
  b[30] = static_cast<uint8_t>(payload.size() >> 8);
  b[31] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), b.begin() + 32);
  return b;
}

inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
  return b;
}

// The camera datagram behind the marker of an engine datagram, unscrambled (the last two bytes are
// the scrambler's and read as 0).
inline std::optional<Bytes> InnerOf(const Bytes &d, size_t prefix = 0) {
  if (d.size() < prefix + 4 + 4) return std::nullopt;
  Bytes inner(d.begin() + static_cast<long>(prefix + 4), d.end());
  if (!peer::Unscramble(inner)) return std::nullopt;
  return inner;
}

class EngineFixture : public ::testing::Test {
 protected:
  // The engine's tables, settings and globals, put back after TearDown (wsqc/engine_state.h).
  engine_state::Kept kept_;
  void SetUp() override {
    SetCurrentSettings(Settings());
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(kViewerPort, kEnginePort, opts), 0);
    ResetHandlers();
    // The generic scan would act on the hand-made slots; tests drive the playback scan itself.
    Handlers().RetransmitCheck = nullptr;
    InstallRemotePlaybackHooks();
    InstallRs485Hooks();
    Now() = 1000000;
    SetClockSource(ManualClock);
    p2pc_seed_random(4321);
    camera_ = Bound("127.0.0.2");
    viewer_ = Bound("127.0.0.1", kViewerPort);
    ASSERT_GT(camera_, 0);
    ASSERT_GT(viewer_, 0);
  }
  void TearDown() override {
    if (camera_ > 0) close(camera_);
    if (viewer_ > 0) close(viewer_);
    ::Stop();
  }

  // Window `w` as the play job leaves it for the SD card: camera, OSR ID, requester (the engine's
  // request listener towards the viewer's port), playback type bit, robust media on.
  INTERNAL_SOCK_T &SdWindow(int w, uint8_t type_bit = 0x02) {
    INTERNAL_SOCK_T &win = windowInfo[w];
    win.window_no = static_cast<uint8_t>(w);
    memcpy(win.cam_id, kCamId, 3);
    memcpy(win.osr_ids[0], kSlotOsr, 4);
    win.req_sockfd = local_sockfd_for_ostrel.load();
    win.req_addr = Addr("127.0.0.1", kViewerPort);
    win.media_port = kMediaPort;
    win.win_mode = static_cast<uint8_t>(type_bit | 0x20);
    win.robust_on = 1;
    return win;
  }

  // The window's fast-connect media slot, talking to the camera socket.
  SOCKFD_INFO_NAME *MediaSlot(int w, uint8_t state, int pos = 1) {
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test media slot");
    slot->sockfd = OpenLoopbackUdpSocket(0, "test media slot");
    slot->direction = DIRECTION_PEER;
    slot->sockfd_type = SOCKFD_TYPE_CAMERA;
    slot->ch_type = CHANNEL_VIDEO;
    slot->state = state;
    slot->fast_connect = 1;
    slot->robust_media = 1;
    slot->seq_no = 40;
    memcpy(slot->osr_id, kSlotOsr, 4);
    slot->peer_addr = Addr("127.0.0.2", PortOf(camera_));
    windowInfo[w].sock_info[pos] = slot;
    return slot;
  }

  // A camera answer over media: marker, then the scrambled camera datagram.
  Bytes Answer(uint8_t op, uint8_t seq, uint8_t result, size_t length = 56, uint8_t sender = peer::kSenderCamera) {
    peer::Header h;
    h.key = 0x5A;
    h.op = op;
    h.seq = seq;
    h.sender = sender;
    memcpy(h.cam_id.data(), kCamId, 3);
    memcpy(h.osr_id.data(), kSlotOsr, 4);
    Bytes inner = peer::Build(h, {}, length);
    if (inner.size() > 52) inner[52] = result;
    EXPECT_TRUE(peer::Scramble(inner));
    Bytes d = {0x99, 0x99, 0x99, 0x99};
    d.insert(d.end(), inner.begin(), inner.end());
    return d;
  }

  void CameraSends(const SOCKFD_INFO_NAME *slot, const Bytes &d, int from_fd = -1) {
    sockaddr_in to = Addr("127.0.0.1", SocketLocalPort(slot->sockfd));
    const int fd = from_fd > 0 ? from_fd : camera_;
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  // Loop passes until nothing more arrives (every datagram sent so far is on loopback already).
  void Pump(int passes = 6) {
    for (int i = 0; i < passes; ++i) P2PcLoopPass(i == 0 ? 50 : 5);
  }

  std::vector<ViewerMsg> ViewerMessages() {
    std::vector<ViewerMsg> out;
    for (const Bytes &d : Drain(viewer_)) {
      auto m = ParseViewer(d);
      EXPECT_TRUE(m.has_value()) << "reply that does not parse, " << d.size() << " bytes";
      if (m) out.push_back(*m);
    }
    return out;
  }
  // The camera datagrams (behind the marker, unscrambled) that reached the camera.
  std::vector<Bytes> CameraInners(std::vector<size_t> *sizes = nullptr) {
    std::vector<Bytes> out;
    for (const Bytes &d : Drain(camera_)) {
      if (sizes != nullptr) sizes->push_back(d.size());
      auto inner = InnerOf(d);
      EXPECT_TRUE(inner.has_value()) << "engine datagram of " << d.size() << " bytes does not unscramble";
      if (inner) out.push_back(*inner);
    }
    return out;
  }

  int camera_ = -1;
  int viewer_ = -1;
};

}  // namespace sd_test
