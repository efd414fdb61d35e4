// The link on the Qt event loop, as the viewer runs it: replies applied on the thread that
// started the link, results waited for by a Qt timer, nothing done on the receive thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "link/link_state.h"
#include "link/osr.h"
#include "link/requests.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"

namespace {

using namespace ostrel::link;

QCoreApplication &LinkQtApp() {
  static int argc = 1;
  static char name[] = "link_qt_test";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() != nullptr
                                     ? QCoreApplication::instance()
                                     : new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds (bounded).
template <class Pred>
bool Spin(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::yield();
  }
  return done();
}

constexpr uint16_t kTestEnginePort = 18037;

// From the engine's port, where the engine sends everything from.
void SendFromEngine(uint16_t viewer_port, std::vector<uint8_t> datagram) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(kTestEnginePort);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  a.sin_port = htons(viewer_port);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
}

LinkConfig TestConfig() {
  LinkConfig c;
  c.viewer_port = 18038;
  c.engine_port = kTestEnginePort;
  c.listener_port = 18039;
  c.result_wait_ms = 1;
  return c;
}

TEST(LinkOnQt, RepliesAreAppliedOnTheThreadThatStartedTheLink) {
  LinkQtApp();
  ResetLinkState();
  ResetSettingsBlocks();
  LinkConfig config = TestConfig();
  config.result_wait_ms = 60000;
  ASSERT_EQ(InitOSR(config), 0);
  std::thread::id ran_on;
  int result = INT32_MIN;
  InternalSignalReceiver({14}, 6, [&](int v) {
    result = v;
    ran_on = std::this_thread::get_id();
  });
  // A settings-write answer refused for a wrong admin password, and a notice for channel 3.
  SendFromEngine(config.viewer_port, {0xAB, 0xCD, 0x00, 0x0E, 0x01, 0x0E, 0x01, 0x01, 0x06, 0x09, 0x01, 0x01, 0x0A, 0x01,
                                      0x1A, 0xFE, 0x01, 0x00});
  SendFromEngine(config.viewer_port, {0xAB, 0xCD, 0x00, 0x08, 0x01, 0xE2, 0x01, 0x01, 0x03, 0xFE, 0x01, 0x00});
  EXPECT_TRUE(Spin([&] { return result != INT32_MIN && gConnectionStatus_ipad[3].load() == kStatusFailed; }));
  EXPECT_EQ(result, -36);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(gFailedReason, 26);
  StopOSR();
}

TEST(LinkOnQt, WaitTimesOutOnTheEventLoop) {
  LinkQtApp();
  ASSERT_EQ(InitOSR(TestConfig()), 0);
  int result = INT32_MIN;
  InternalSignalReceiver({12}, 6, [&](int v) { result = v; });
  EXPECT_TRUE(Spin([&] { return result != INT32_MIN; }));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(PendingWaits(), 0u);
  StopOSR();
}

}  // namespace
