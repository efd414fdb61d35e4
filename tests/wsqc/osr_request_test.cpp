// The request dispatcher and the play job path, driven with raw request datagrams: what is
// answered at once, which camera operation each request asks for, window checks, stop and
// close, talk-back, and the window a play prepares (OSR ID, LAN address, lookup or direct).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/log.h"
#include "local/osr_reply.h"
#include "jobs/osr_request.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "jobs/viewer_jobs.h"
#include "wsqc/byte_builders.h"
#include "wsqc/loopback_udp.h"
#include "wsqc/engine_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using byte_builders::Hex;
using loopback_udp::AddrOf;
using loopback_udp::OpenLoopback;


// The viewer's side of a request: its own small TLV writer.
class Request {
 public:
  // Starts with the AB CD magic, two length bytes that Done fills in, version 1 and the request
  // type. Put then appends each entry as variable, one length byte and the value.
  explicit Request(uint8_t type) : d_{0xAB, 0xCD, 0, 0, 1, type} {}
  Request &U8(uint8_t var, uint8_t v) { return Put(var, {v}); }
  // Copies the value in host byte order, not network order; the play test reads 45000 back
  // unchanged from media_port.
  Request &U16Host(uint8_t var, uint16_t v) {
    Bytes b(2);
    memcpy(b.data(), &v, 2);
    return Put(var, b);
  }
  // inet_pton leaves the address in network order, so the four bytes go out in the order they are
  // written in dotted form.
  Request &Addr(uint8_t var, const char *ip) {
    Bytes b(4);
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    memcpy(b.data(), &a, 4);
    return Put(var, b);
  }
  // The terminating zero is sent and counted in the length byte, so "user" goes out as five bytes.
  Request &Text(uint8_t var, const std::string &t) {
    Bytes b(t.begin(), t.end());
    b.push_back(0);
    return Put(var, b);
  }
  // For 800 samples the length byte is 0x20, because 800 is 0x320. All 800 bytes still follow, and
  // the talk-back test expects every one of them at the camera.
  Request &Audio(const Bytes &samples) {  // the viewer announces 800 bytes with their low byte
    d_.push_back(178);
    d_.push_back(static_cast<uint8_t>(samples.size()));
    d_.insert(d_.end(), samples.begin(), samples.end());
    return *this;
  }
  // Appends the FE 01 00 trailer, then writes the count of bytes after the length field,
  // big-endian. Example: Request(5).U8(1, 2) gives 9 bytes plus the 3-byte trailer, 12 in all. The
  // length is therefore 8, and bytes 2-3 become 00 08, as in the ping datagrams written by hand.
  Bytes Done() const {
    Bytes d = d_;
    d.insert(d.end(), {0xFE, 0x01, 0x00});
    const size_t n = d.size() - 4;
    d[2] = static_cast<uint8_t>(n >> 8);
    d[3] = static_cast<uint8_t>(n);
    return d;
  }

 private:
  Request &Put(uint8_t var, const Bytes &v) {
    d_.push_back(var);
    d_.push_back(static_cast<uint8_t>(v.size()));
    d_.insert(d_.end(), v.begin(), v.end());
    return *this;
  }
  Bytes d_;
};

// Does not wait. A reply the engine sent during Send has to be queued on the loopback socket
// already. Otherwise the result is nullopt, which the tests read as "nothing came back".
std::optional<Bytes> RecvNow(int fd) {
  uint8_t buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  return Bytes(buf, buf + n);
}

// ---- What reached the camera side ----
struct CameraCall {
  std::string what;
  int window;
  int op;
  int channel;
  int state;
  uint32_t ip;
};
std::vector<CameraCall> g_calls;
int g_locate_rv = 0;
int g_open_rv = 0;

// What the camera operations answer, in the order they are asked (0 once none is left).
std::vector<int> g_control_rv;
// Answers from g_control_rv front first, so the stop tests can make STOP_OP and CLOSE_OP fail
// separately. An empty queue answers 0.
int RecControl(int window, uint8_t op, uint8_t ch, uint8_t state, const INTERNAL_MSG_CONTAINER_T *) {
  g_calls.push_back({"control", window, op, ch, state, 0});
  if (g_control_rv.empty()) return 0;
  const int rv = g_control_rv.front();
  g_control_rv.erase(g_control_rv.begin());
  return rv;
}
int RecOverMedia(SOCKFD_INFO_NAME *, int window, uint8_t op, uint8_t state, const INTERNAL_MSG_CONTAINER_T *) {
  g_calls.push_back({"media", window, op, 0, state, 0});
  return 0;
}
int RecLocate(const uint8_t *, SOCKFD_INFO_NAME *slot, uint8_t job) {
  // The window is recovered from the slot the engine passes, since the lookup and the query
  // receive no window number.
  g_calls.push_back({"locate", FindWindowNo(slot, nullptr), job, 0, 0, 0});
  return g_locate_rv;
}
int RecQuery(const uint8_t *, SOCKFD_INFO_NAME *slot, uint8_t job, uint32_t ip) {
  g_calls.push_back({"query", FindWindowNo(slot, nullptr), job, 0, 0, ip});
  return 0;
}
int RecOpen(MULTI_SOCKFD_NAME *, const uint8_t *, const char *, const uint8_t *, int window, uint8_t ch, uint32_t ip,
            uint8_t, uint8_t) {
  // Records the window, channel and address the direct open was given; g_open_rv is its answer.
  g_calls.push_back({"open", window, 0, ch, 0, ip});
  return g_open_rv;
}

std::vector<std::string> g_log;
void CaptureLog(const char *line, size_t len) { g_log.emplace_back(line, len); }
// Counts matching lines, not occurrences, so a needle repeated within one line counts once.
int CountLog(const std::string &needle) {
  int n = 0;
  for (const std::string &l : g_log)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

int g_shutdown_status = 0;
void RecordShutdown(int status) { g_shutdown_status = status; }

// Each test starts from freshly initialised global tables. It ends by closing every window and
// freeing every slot, because the engine keeps this state in globals that outlive a single test.
class OsrRequestTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    // The globals are reset before any slot is taken, so the listener slot comes from a freshly
    // initialised Msockfd.
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    CleanAutoSearchList();
    viewer_ = OpenLoopback();
    listener_ = GetFreeSockInfo(&Msockfd, "listen for Ostrel");
    listener_->sockfd = OpenLoopback();
    listener_->direction = DIRECTION_OSR_LISTENER;
    listener_->sockfd_type = SOCKFD_TYPE_OSR_LISTENER;
    // The viewer's address is the request's source, so answers sent through the listener arrive at
    // viewer_. apSockAddr is the viewer's address too, so datagrams sent to it are read by Reply()
    // as well.
    from_ = AddrOf(viewer_);
    sockfd2ap = OpenLoopback();
    apSockAddr = from_;
    OSR_listenPort = ntohs(from_.sin_port);
    goDie = 0;
    // -1 is the road choice unless a play case sets 0 or 3.
    udpConnection2P2PdOk = -1;
    debugLevel = kDefaultDebugLevel;
    // Routes the camera operations to the recording stubs, so the calls they make are captured
    // here.
    CameraCallTable &c = CameraCalls();
    c.ControlMsg2IPCGeneric = RecControl;
    c.ControlMsg2IPCOverMediaCH = RecOverMedia;
    c.LocateP2PdForCamID_NB = RecLocate;
    c.QueryModelID = RecQuery;
    c.OpenP2PChannel = RecOpen;
    // The recorders and queued answers are globals and would otherwise carry over from the
    // previous test.
    g_calls.clear();
    g_control_rv.clear();
    g_log.clear();
    g_locate_rv = 0;
    g_open_rv = 0;
    g_shutdown_status = 0;
    SetLogSink(CaptureLog);
  }
  void TearDown() override {
    SetLogSink(nullptr);
    SetEngineShutdownCallback(nullptr);
    ResetCameraCalls();
    // Windows are closed first, then any slot still marked in use is freed.
    for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
    for (auto &s : Msockfd.sock)
      if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
    // exchange(0) clears the shared socket number before the descriptor is closed.
    close(sockfd2ap.exchange(0));
    close(viewer_);
    // Reset because the close tests set bit 0 of goDie.
    goDie = 0;
    CleanAutoSearchList();
  }

  void Send(const Bytes &d) {
    // Hands the datagram to the dispatcher as if it had arrived on the listener from the viewer.
    ProcessViewerRequest(&Msockfd, listener_, d.data(), static_cast<int>(d.size()), &from_);
  }
  std::optional<Bytes> Reply() { return RecvNow(viewer_); }

  // A camera-side slot of `window` at sock_info[pos], with a socket the test reads.
  SOCKFD_INFO_NAME *CameraSlot(int window, int pos, uint8_t type, int *camera_fd) {
    // The slot's peer is camera_fd's address, so whatever the engine sends on this slot is read
    // from camera_fd. req_sockfd is set to the listener's socket, as though a play from this
    // viewer were already running.
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "camera");
    slot->sockfd = OpenLoopback();
    slot->sockfd_type = type;
    *camera_fd = OpenLoopback();
    slot->peer_addr = AddrOf(*camera_fd);
    windowInfo[window].sock_info[pos] = slot;
    windowInfo[window].req_sockfd = listener_->sockfd;
    return slot;
  }

  int viewer_ = -1;
  SOCKFD_INFO_NAME *listener_ = nullptr;
  sockaddr_in from_{};
};

// ---- Answered at once ----

struct ImmediateCase {
  const char *name;
  Bytes request;
  const char *reply;  // nullptr: nothing comes back
  std::vector<int> camera;  // op, channel, next state of the control operation asked for
};

TEST_F(OsrRequestTest, ImmediateAnswersAndCameraOperations) {
  // Answers echo the window as variable 1 and give variable 9 as 00. Refused ones give 09 01 01
  // plus the 0A 01 03 entry. The type byte is the request type plus one (5 to 06, 86 to 57),
  // except for ping and the pre-setup play.
  const ImmediateCase cases[] = {
      {"ping names window 0 whatever it carried", Hex("AB CD 00 08 01 38 01 01 05 FE 01 00"),
       "AB CD 00 0B 01 38 01 01 00 09 01 00 FE 01 00", {}},
      {"bare ping", Hex("AB CD 00 05 01 38 FE 01 00"), "AB CD 00 0B 01 38 01 01 00 09 01 00 FE 01 00", {}},
      {"pause with the camera silent", Request(5).U8(1, 2).Done(), "AB CD 00 0B 01 06 01 01 02 09 01 00 FE 01 00",
       {121, 1, 10}},
      {"resume", Request(7).U8(1, 4).Done(), "AB CD 00 0B 01 08 01 01 04 09 01 00 FE 01 00", {122, 1, 11}},
      {"camera time", Request(21).U8(1, 1).Done(), nullptr, {128, 2, 17}},
      {"pan and tilt", Request(32).U8(1, 0).U8(41, 3).Done(), nullptr, {134, 1, 19}},
      {"patrol", Request(33).U8(1, 6).Done(), nullptr, {135, 1, 22}},
      {"patrol settings", Request(35).U8(1, 6).Done(), nullptr, {137, 1, 23}},
      {"motor controllable", Request(86).U8(1, 3).Done(), "AB CD 00 0B 01 57 01 01 03 2B 01 00 FE 01 00", {}},
      {"no-op", Hex("AB CD 00 05 01 F3 FE 00 00"), nullptr, {}},
      {"pause on window 7", Request(5).U8(1, 7).Done(), "AB CD 00 0E 01 06 01 01 07 09 01 01 0A 01 03 FE 01 00",
       {}},
      {"play on window 9", Request(3).U8(1, 9).Text(2, "001002003").Done(),
       "AB CD 00 0E 01 04 01 01 09 09 01 01 0A 01 03 FE 01 00", {}},
      {"pre-setup play on window 3", Request(230).U8(1, 3).Text(2, "001002003").Done(),
       "AB CD 00 0E 01 04 01 01 03 09 01 01 0A 01 03 FE 01 00", {}},
      {"talk-back on window 200", Request(144).U8(1, 200).Done(), nullptr, {}},
  };
  for (const ImmediateCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    Send(c.request);
    std::optional<Bytes> got = Reply();
    if (c.reply == nullptr)
      EXPECT_FALSE(got.has_value());
    else
      EXPECT_EQ(got, Hex(c.reply));
    // An empty triple means no stub at all may have been called, not only no control operation.
    if (c.camera.empty()) {
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].what, "control");
      EXPECT_EQ((std::vector<int>{g_calls[0].op, g_calls[0].channel, g_calls[0].state}), c.camera);
    }
  }
}

TEST_F(OsrRequestTest, OperationsWithALaterAnswerRecordTheRequester) {
  // Camera time, patrol and patrol settings get no answer at once. The window must therefore keep
  // the asking socket, port and window number for when the camera replies.
  for (uint8_t type : {21, 33, 35}) {
    // Cleared each round, so the fields checked afterwards can only have been written by this
    // request.
    windowInfo[5] = INTERNAL_SOCK_T{};
    Send(Request(type).U8(1, 5).Done());
    EXPECT_EQ(windowInfo[5].req_sockfd, listener_->sockfd);
    EXPECT_EQ(windowInfo[5].req_addr.sin_port, from_.sin_port);
    EXPECT_EQ(windowInfo[5].window_no, 5);
  }
  windowInfo[5] = INTERNAL_SOCK_T{};
  Send(Request(5).U8(1, 5).Done());  // a pause answers now and keeps whoever asked before
  EXPECT_EQ(windowInfo[5].req_sockfd, 0);
}

TEST_F(OsrRequestTest, UnknownTypesAreLoggedOnceAndNeverAnswered) {
  // Type 0 and types spread across the range all fall to the unknown branch. Each is logged
  // exactly once.
  for (uint8_t type : {17, 228, 244, 0}) {
    SCOPED_TRACE(static_cast<int>(type));
    g_log.clear();
    Send(Request(type).U8(1, 0).Done());
    EXPECT_FALSE(Reply().has_value());
    EXPECT_EQ(CountLog("Unknown Request"), 1);
    EXPECT_TRUE(g_calls.empty());
  }
}

TEST_F(OsrRequestTest, RefusedDatagramsAreDroppedUnanswered) {
  const Bytes bad[] = {
      Hex("AB CD 00 04 01 38 FE 01"),        // length below 5
      Hex("AB CE 00 05 01 38 FE 01 00"),     // wrong magic
      Hex("AB CD 00 08 01 38 01 01 00 FE"),  // cut short
      Hex("AB CD 00 05 03 38 FE 01 00"),     // unknown version
  };
  // All four are sent before a single check, because any answer at all would stay queued and be
  // caught.
  for (const Bytes &d : bad) Send(d);
  EXPECT_FALSE(Reply().has_value());
  EXPECT_TRUE(g_calls.empty());
}

// ---- Stop ----

TEST_F(OsrRequestTest, StopAnswersSendsStopAndCloseAndTearsTheWindowDown) {
  int camera = -1;
  CameraSlot(2, 3, SOCKFD_TYPE_CAMERA, &camera);
  // The extra 224 entry leaves the answer the same as the "both sent" row below.
  Send(Request(9).U8(1, 2).Text(224, "user").Done());
  EXPECT_EQ(Reply(), Hex("AB CD 00 0B 01 0A 01 01 02 09 01 00 FE 01 00"));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ((std::vector<int>{g_calls[0].op, g_calls[0].state}), (std::vector<int>{STOP_OP, STATE_STOP}));
  EXPECT_EQ((std::vector<int>{g_calls[1].op, g_calls[1].state}), (std::vector<int>{CLOSE_OP, STATE_CLOSE}));
  // After both operations the window drops its requester and its slot at position 3.
  EXPECT_EQ(windowInfo[2].req_sockfd, 0);
  EXPECT_EQ(windowInfo[2].sock_info[3], nullptr);
  close(camera);
}

// The stop is answered done only when the camera was told both STOP_OP and CLOSE_OP, or when the
// window had no channel to its camera to tell it on (-2 from the operation).
TEST_F(OsrRequestTest, StopReplySaysWhetherTheCameraWasTold) {
  const struct {
    const char *name;
    int stop_rv, close_rv;
    const char *reply;
  } rows[] = {
      {"both sent", 0, 0, "AB CD 00 0B 01 0A 01 01 02 09 01 00 FE 01 00"},
      {"stop not sent", -3, 0, "AB CD 00 0E 01 0A 01 01 02 09 01 01 0A 01 03 FE 01 00"},
      {"close not sent", 0, -3, "AB CD 00 0E 01 0A 01 01 02 09 01 01 0A 01 03 FE 01 00"},
      {"no channel to the camera", -2, -2, "AB CD 00 0B 01 0A 01 01 02 09 01 00 FE 01 00"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    int camera = -1;
    CameraSlot(2, 3, SOCKFD_TYPE_CAMERA, &camera);
    g_calls.clear();
    // Queued in call order, stop first. A -3 from either call turns the answer length from 0B into
    // 0E and adds the 0A 01 03 entry.
    g_control_rv = {row.stop_rv, row.close_rv};
    Send(Request(9).U8(1, 2).Done());
    EXPECT_EQ(Reply(), Hex(row.reply));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].op, STOP_OP);
    EXPECT_EQ(g_calls[1].op, CLOSE_OP);
    // Closed after each row, so the next row's CameraSlot starts from an empty window.
    CloseWindowInfo(2);
    close(camera);
  }
}

TEST_F(OsrRequestTest, StopKeepsAWindowWhoseControlSlotIsTunnelCarried) {
  int camera = -1;
  // With a tunnel-type slot the camera is still told to stop and close, but the slot and the
  // requester stay on the window.
  SOCKFD_INFO_NAME *tunnel = CameraSlot(4, 3, SOCKFD_TYPE_TUNNEL, &camera);
  Send(Request(9).U8(1, 4).Done());
  EXPECT_EQ(Reply(), Hex("AB CD 00 0B 01 0A 01 01 04 09 01 00 FE 01 00"));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].op, CLOSE_OP);
  EXPECT_EQ(windowInfo[4].sock_info[3], tunnel);
  EXPECT_EQ(windowInfo[4].req_sockfd, listener_->sockfd);
  close(camera);
}

// ---- Talk-back ----

Bytes Samples(uint8_t seed) {
  Bytes s(800);
  // Byte i holds seed + i modulo 256, so different seeds give distinguishable streams.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(seed + i);
  return s;
}

TEST_F(OsrRequestTest, TalkBackAudioReachesTheMediaSocketAndTheCounterRunsOn) {
  int camera = -1;
  CameraSlot(1, 1, SOCKFD_TYPE_CAMERA, &camera);
  Send(Request(144).U8(1, 1).Audio(Samples(1)).Done());
  std::optional<Bytes> first = RecvNow(camera);
  ASSERT_TRUE(first.has_value());
  // 808 is 8 leading bytes plus the 800 samples, all forwarded even though the length byte said
  // 32.
  ASSERT_EQ(first->size(), 808u);
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 4), Hex("21 43 65 97"));
  EXPECT_EQ(Bytes(first->begin() + 8, first->end()), Samples(1));
  uint32_t c1;
  // Read in host byte order; only its step from one packet to the next is checked.
  memcpy(&c1, first->data() + 4, 4);

  // The same window moved onto a tunnel-thread slot: 820 bytes behind the tunnel header.
  int tunnel_camera = -1;
  // Window 1 keeps its slot at position 1, yet the next audio is expected at this tunnel slot at
  // position 4.
  SOCKFD_INFO_NAME *t = CameraSlot(1, 4, SOCKFD_TYPE_TUNNEL, &tunnel_camera);
  t->tunnel_id = 0x0A0B0C0D;
  t->ch_type = 1;
  t->magic_id = 0x99;
  Send(Request(144).U8(1, 1).Audio(Samples(9)).Done());
  std::optional<Bytes> second = RecvNow(tunnel_camera);
  ASSERT_TRUE(second.has_value());
  // 820 is 12 bytes placed before the same kind of 808-byte packet. In those 12 bytes tunnel_id
  // appears low byte first, and magic_id sits at byte 8.
  ASSERT_EQ(second->size(), 820u);
  EXPECT_EQ(Bytes(second->begin(), second->begin() + 16), Hex("0D 0C 0B 0A 22 D7 01 00 99 00 00 00 21 43 65 97"));
  uint32_t c2;
  memcpy(&c2, second->data() + 16, 4);
  // The counter is not restarted when the window's audio moves to another slot.
  EXPECT_EQ(c2, c1 + 1);
  EXPECT_FALSE(Reply().has_value());
  close(camera);
  close(tunnel_camera);
}

TEST_F(OsrRequestTest, TalkBackWithoutConnectionOrAudioSendsNothing) {
  // Window 3 has no slot yet, so the engine logs it once and has nowhere to send.
  Send(Request(144).U8(1, 3).Audio(Samples(1)).Done());
  EXPECT_EQ(CountLog("sockInfo for window 3 is null"), 1);
  int camera = -1;
  CameraSlot(3, 1, SOCKFD_TYPE_CAMERA, &camera);
  // Now a slot exists but there is no 178 audio entry, so nothing reaches the camera.
  Send(Request(144).U8(1, 3).Done());
  EXPECT_FALSE(RecvNow(camera).has_value());
  close(camera);
}

TEST_F(OsrRequestTest, TalkBackCommandGoesOverTheMediaChannelOnlyWhilePlaying) {
  int camera = -1;
  SOCKFD_INFO_NAME *media = CameraSlot(0, 1, SOCKFD_TYPE_CAMERA, &camera);
  // In STATE_TRY the command is dropped without any camera call.
  media->state = STATE_TRY;
  Send(Request(142).U8(1, 0).U8(177, 1).Done());
  EXPECT_TRUE(g_calls.empty());
  media->state = STATE_MEDIA;
  // Variable 177 set to 1 asks for AUDIO_START_OP and 0 asks for AUDIO_STOP_OP, both over the
  // media channel.
  Send(Request(142).U8(1, 0).U8(177, 1).Done());
  Send(Request(142).U8(1, 0).U8(177, 0).Done());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].what, "media");
  EXPECT_EQ((std::vector<int>{g_calls[0].op, g_calls[0].state}), (std::vector<int>{AUDIO_START_OP, 49}));
  EXPECT_EQ(g_calls[1].op, AUDIO_STOP_OP);
  EXPECT_FALSE(Reply().has_value());
  close(camera);
}

// ---- Close ----

TEST_F(OsrRequestTest, CloseAnswersThenAsksTheHostToEndWith240AndTakesNothingMore) {
  // With a callback installed, the engine hands over status 240 and leaves bit 0 of goDie alone.
  SetEngineShutdownCallback(RecordShutdown);
  Send(Hex("AB CD 00 05 01 F0 FE 00 00"));
  EXPECT_EQ(Reply(), Hex("AB CD 00 0B 01 F1 01 01 00 09 01 00 FE 01 00"));
  EXPECT_EQ(g_shutdown_status, 240);
  EXPECT_EQ(goDie.load() & 1, 0);  // the host stops the engine, not the request
  // After the close, even a ping gets no answer.
  Send(Hex("AB CD 00 05 01 38 FE 01 00"));
  EXPECT_FALSE(Reply().has_value());
}

TEST_F(OsrRequestTest, CloseWithoutAHostEndsTheMainLoop) {
  // No shutdown callback is set here, and TearDown cleared any earlier one.
  Send(Hex("AB CD 00 05 01 F0 FE 00 00"));
  EXPECT_TRUE(Reply().has_value());
  EXPECT_EQ(goDie.load() & 1, 1);
}

// ---- The play job ----

AUTO_SEARCH_ENTRY_T LanCamera(const char *ip, uint8_t id2, uint8_t model) {
  // fw_version 77 and "XY", copied with its terminator, are checked after a play to show that the
  // window took this record.
  AUTO_SEARCH_ENTRY_T e{};
  e.ip = inet_addr(ip);
  e.cam_id[2] = id2;
  e.model_id = model;
  e.fw_version = 77;
  memcpy(e.client_model_id, "XY", 3);
  return e;
}

TEST_F(OsrRequestTest, PlayPreparesTheWindowAndChoosesTheRoad) {
  // Only the ID "001001003" is expected to match this entry; "001001009" is unknown to the list.
  ASSERT_TRUE(AddToAutoSearchList(LanCamera("192.168.0.50", 2, 9)));
  // udp_ok goes into udpConnection2P2PdOk. road names the stub expected, and job is the op it
  // records (0 for the direct open).
  struct Case {
    const char *name;
    Bytes request;
    int udp_ok;
    const char *road;
    int job;
    const char *ip;
  } cases[] = {
      {"LAN camera from the search list: channels opened directly",
       Request(3).U8(1, 1).Text(2, "001001003").U16Host(8, 45000).Done(), -1, "open", 0, "192.168.0.50"},
      {"address given with the request: model query", Request(3).U8(1, 1).Text(2, "001001009").Addr(11, "10.0.0.9").Done(),
       -1, "query", PLAY_REQ_OP, "10.0.0.9"},
      {"mobile play with an address", Request(227).U8(1, 1).Text(2, "001001009").U8(209, 1).Addr(11, "10.0.0.9").Done(),
       -1, "query", PLAY_MOBILE_REQ_OP, "10.0.0.9"},
      {"unknown address: lookup", Request(3).U8(1, 1).Text(2, "001001009").Done(), -1, "locate", PLAY_REQ_OP, "0.0.0.0"},
      {"servers unreachable over UDP: direct", Request(3).U8(1, 1).Text(2, "001001009").Done(), 0, "open", 0,
       "0.0.0.0"},
      {"pre-setup play: lookup for a storage play", Request(230).U8(1, 12).Text(2, "001001009").Done(), 3, "locate",
       PLAY_STORAGE_REQ_OP, "0.0.0.0"},
      {"pre-setup play of a LAN camera: model query", Request(230).U8(1, 12).Text(2, "001001003").Done(), 3, "query",
       PLAY_STORAGE_REQ_OP, "192.168.0.50"},
  };
  // Windows are not reset between cases; each play prepares its window again.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    udpConnection2P2PdOk = c.udp_ok;
    Send(c.request);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].what, c.road);
    EXPECT_EQ(g_calls[0].op, c.job);
    EXPECT_EQ(g_calls[0].ip, inet_addr(c.ip));
    // The window is read back from the stub's record. It is then checked as prepared: requester
    // socket, window number and a nonzero OSR ID.
    const int window = g_calls[0].window;
    ASSERT_GE(window, 0);
    const INTERNAL_SOCK_T &w = windowInfo[window];
    EXPECT_EQ(w.req_sockfd, listener_->sockfd);
    EXPECT_EQ(w.window_no, window);
    uint32_t osr;
    memcpy(&osr, w.osr_ids[0], 4);
    EXPECT_NE(osr, 0u);
    EXPECT_FALSE(Reply().has_value());
  }
}

TEST_F(OsrRequestTest, PlayTakesTheSearchListRecordAndAFreshOsrIdEachTime) {
  ASSERT_TRUE(AddToAutoSearchList(LanCamera("192.168.0.50", 2, 9)));
  // Seeding makes the OSR IDs repeat from run to run, yet the second play must still draw a
  // different one.
  p2pc_seed_random(7);
  const Bytes play = Request(3).U8(1, 2).Text(2, "001001003").Text(3, "pw").U16Host(8, 45000).Done();
  Send(play);
  uint8_t first[4];
  memcpy(first, windowInfo[2].osr_ids[0], 4);
  EXPECT_EQ(windowInfo[2].cam_register_info.model_id, 9);
  EXPECT_EQ(windowInfo[2].cam_register_info.fw_version, 77u);
  EXPECT_STREQ(windowInfo[2].cam_register_info.client_model_id, "XY");
  EXPECT_EQ(windowInfo[2].cam_lan_ip, inet_addr("192.168.0.50"));
  EXPECT_EQ(windowInfo[2].media_port, 45000);
  EXPECT_STREQ(windowInfo[2].cam_password, "pw");
  Send(play);  // the window is torn down and prepared anew
  EXPECT_NE(memcmp(first, windowInfo[2].osr_ids[0], 4), 0);
}

TEST_F(OsrRequestTest, PlayThatCannotStartIsAnsweredFailedAndTheWindowClosed) {
  // With the lookup failing at once, the play is answered as failed. Byte 5 is the play answer
  // type 4, and the 0A 01 03 entry appears somewhere in it. The window's requester is cleared.
  g_locate_rv = -1;
  Send(Request(3).U8(1, 4).Text(2, "001001009").Done());
  std::optional<Bytes> got = Reply();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[5], 4);
  const Bytes failed_reason = Hex("0A 01 03");
  EXPECT_NE(std::search(got->begin(), got->end(), failed_reason.begin(), failed_reason.end()), got->end());
  EXPECT_EQ(windowInfo[4].req_sockfd, 0);

  g_open_rv = -10;  // no server knows the camera: it is also reported offline
  udpConnection2P2PdOk = 0;
  // udp_ok 0 takes the direct open road, so g_locate_rv, still -1, plays no part here.
  Send(Request(3).U8(1, 4).Text(2, "001001009").Done());
  ASSERT_TRUE(Reply().has_value());
  // The first reply is the failed play answer; the second, with type 20, is the offline report.
  std::optional<Bytes> offline = Reply();
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ((*offline)[5], 20);
}

TEST_F(OsrRequestTest, PlayWithABadCameraIdChangesNothing) {
  // An ID of the wrong form and a missing ID both fail conversion and are each logged once, before
  // any window is touched.
  Send(Request(3).U8(1, 4).Text(2, "999999999").Done());
  Send(Request(3).U8(1, 4).Done());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(windowInfo[4].req_sockfd, 0);
  EXPECT_EQ(CountLog("Convert IP Cam ID failed"), 2);
}

TEST_F(OsrRequestTest, PasswordsNeverReachTheLog) {
  // Every log bit except packet dumps, so the raw datagram is never printed and only the masked
  // password line can match.
  debugLevel = 0xFFFFFFFF & ~LOG_PKT_DUMP;
  Send(Request(3).U8(1, 0).Text(2, "001001009").Text(3, "hunter2").Done());
  EXPECT_GE(CountLog("ipc_passwd = ***"), 1);
  EXPECT_EQ(CountLog("hunter2"), 0);
}

}  // namespace
