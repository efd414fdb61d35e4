// The engine's threads under load: requests arriving while the engine starts and stops many times.
// Built under ThreadSanitizer in CI, where any data race fails the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "loop/main_loop.h"
#include "base/config.h"
#include "base/log.h"
#include "wsqc/engine_state.h"

namespace {

std::atomic<int> g_requests{0};

void CountRequest(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, const uint8_t *, int, const sockaddr_in *) { ++g_requests; }

// Each start and stop leaves the engine's tables and globals as a start fills them; the fixture
// puts them back.
class EngineThreads : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
};

TEST_F(EngineThreads, RequestsDuringRepeatedStartAndStop) {
  SetCurrentSettings(Settings{});
  debugFilter = 0;
  ResetHandlers();
  Handlers().ProcessViewerRequest = CountRequest;

  std::atomic<bool> done{false};
  // The viewer: only its socket, at the viewer port the engine is given, drives the engine.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in viewer{};
  viewer.sin_family = AF_INET;
  viewer.sin_port = htons(6038);
  viewer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&viewer), sizeof viewer), 0);
  std::thread client([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6037);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t ping[] = {0xAB, 0xCD, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00};
    while (!done) {
      sendto(fd, ping, sizeof ping, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      // The engine's replies pile up unread: let them go.
      uint8_t reply[64];
      while (recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
      }
      std::this_thread::yield();
    }
  });

  int served_cycles = 0;
  for (int i = 0; i < 20; ++i) {
    const int before = g_requests.load();
    ASSERT_EQ(::Run(6038, 6037), 0);
    // Wait (bounded) until this run has served a request, so every cycle exercises the loop.
    for (int k = 0; k < 2000 && g_requests.load() == before; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_requests.load() > before) ++served_cycles;
    ::Stop();
  }
  done = true;
  client.join();
  close(fd);
  EXPECT_EQ(served_cycles, 20);
  ResetHandlers();
}

TEST_F(EngineThreads, StopFromAnotherThreadWhileTheLoopWaits) {
  SetCurrentSettings(Settings{});
  debugFilter = 0;
  ASSERT_EQ(::Run(6038, 6037), 0);
  std::thread stopper([] { ::Stop(); });
  stopper.join();
  EXPECT_FALSE(EngineRunning());
  ::Stop();  // a second stop is harmless
}

}  // namespace
