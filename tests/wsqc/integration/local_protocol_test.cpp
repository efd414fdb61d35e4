// The local protocol against the running engine: a raw UDP socket on 127.0.0.1 plays the viewer
// and talks to the engine's main loop in this process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "loop/main_loop.h"
#include "base/config.h"
#include "jobs/osr_request.h"
#include "wsqc/byte_builders.h"
#include "wsqc/engine_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

using byte_builders::Hex;

int OpenBound(const char *ip) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

// Waits for the engine's answer; nothing within the bound means the engine did not answer.
std::optional<Bytes> Receive(int fd, int bound_ms = 3000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, bound_ms) != 1) return std::nullopt;
  uint8_t buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return Bytes(buf, buf + n);
}

std::optional<Bytes> ReceiveNow(int fd) {
  uint8_t buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  return Bytes(buf, buf + n);
}

struct ShutdownRecord {
  std::mutex mutex;
  std::condition_variable cv;
  int status = 0;
};
ShutdownRecord g_shutdown;
void OnShutdown(int status) {
  std::lock_guard<std::mutex> lock(g_shutdown.mutex);
  g_shutdown.status = status;
  g_shutdown.cv.notify_all();
}

const Bytes kPing = Hex("AB CD 00 05 01 38 FE 01 00");
const Bytes kPingReply = Hex("AB CD 00 0B 01 38 01 01 00 09 01 00 FE 01 00");

class LocalProtocolTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetCurrentSettings(Settings{});
    viewer_ = OpenBound("127.0.0.1");
    ASSERT_GT(viewer_, 0);
    {
      std::lock_guard<std::mutex> lock(g_shutdown.mutex);
      g_shutdown.status = 0;
    }
    SetEngineShutdownCallback(OnShutdown);
    ASSERT_EQ(::Run(PortOf(viewer_), 16037, &engine_port_), 0);
    engine_.sin_family = AF_INET;
    engine_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine_.sin_port = htons(engine_port_);
  }
  void TearDown() override {
    ::Stop();
    SetEngineShutdownCallback(nullptr);
    close(viewer_);
  }
  void SendFrom(int fd, const Bytes &d) {
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&engine_), sizeof engine_),
              static_cast<ssize_t>(d.size()));
  }
  void Send(const Bytes &d) { SendFrom(viewer_, d); }

  int viewer_ = -1;
  uint16_t engine_port_ = 0;
  sockaddr_in engine_{};
};

TEST_F(LocalProtocolTest, PingRoundTripsThroughTheMainLoop) {
  Send(Hex("AB CD 00 08 01 38 01 01 04 FE 01 00"));
  EXPECT_EQ(Receive(viewer_), kPingReply);
}

TEST_F(LocalProtocolTest, PauseIsAnsweredAtOnceWithTheCameraSilent) {
  Send(Hex("AB CD 00 08 01 05 01 01 02 FE 01 00"));
  EXPECT_EQ(Receive(viewer_), Hex("AB CD 00 0B 01 06 01 01 02 09 01 00 FE 01 00"));
}

TEST_F(LocalProtocolTest, MotorQueryBeforeAnyNoticeReportsZero) {
  Send(Hex("AB CD 00 08 01 56 01 01 01 FE 01 00"));
  EXPECT_EQ(Receive(viewer_), Hex("AB CD 00 0B 01 57 01 01 01 2B 01 00 FE 01 00"));
}

TEST_F(LocalProtocolTest, UnknownTypesGetNoReply) {
  for (const char *d : {"AB CD 00 08 01 11 01 01 00 FE 01 00", "AB CD 00 08 01 E4 01 01 00 FE 01 00",
                        "AB CD 00 08 01 F4 01 01 00 FE 01 00"})
    Send(Hex(d));
  // Requests are taken in order: the ping's reply is the first thing that comes back.
  Send(kPing);
  EXPECT_EQ(Receive(viewer_), kPingReply);
  EXPECT_FALSE(ReceiveNow(viewer_).has_value());
}

// Only the viewer's socket drives the engine: a ping from another loopback address, or from
// another socket on 127.0.0.1, is dropped and counted, and nobody hears of it.
TEST_F(LocalProtocolTest, ARequestFromAnySocketButTheViewersGetsNothing) {
  const int stranger = OpenBound("127.0.0.2");
  const int neighbour = OpenBound("127.0.0.1");
  ASSERT_GT(stranger, 0);
  ASSERT_GT(neighbour, 0);
  const uint64_t dropped = LoopbackDropCounts().requests.load();
  SendFrom(stranger, kPing);
  SendFrom(neighbour, kPing);
  Send(kPing);
  // Requests are taken in order: by the viewer's answer the others had been dealt with.
  EXPECT_EQ(Receive(viewer_), kPingReply);
  EXPECT_FALSE(ReceiveNow(viewer_).has_value()) << "the viewer heard of another's ping";
  EXPECT_FALSE(ReceiveNow(stranger).has_value());
  EXPECT_FALSE(ReceiveNow(neighbour).has_value());
  EXPECT_EQ(LoopbackDropCounts().requests.load(), dropped + 2);
  close(stranger);
  close(neighbour);
}

TEST_F(LocalProtocolTest, CloseIsAnsweredThenTheHostIsAskedToEndWith240) {
  Send(Hex("AB CD 00 05 01 F0 FE 00 00"));
  EXPECT_EQ(Receive(viewer_), Hex("AB CD 00 0B 01 F1 01 01 00 09 01 00 FE 01 00"));
  {
    std::unique_lock<std::mutex> lock(g_shutdown.mutex);
    ASSERT_TRUE(g_shutdown.cv.wait_for(lock, std::chrono::seconds(5), [] { return g_shutdown.status != 0; }));
    EXPECT_EQ(g_shutdown.status, 240);
  }
  // The engine takes nothing more until its host has stopped it.
  Send(kPing);
  EXPECT_FALSE(Receive(viewer_, 300).has_value());
  ::Stop();
  EXPECT_FALSE(EngineRunning());
}

}  // namespace
