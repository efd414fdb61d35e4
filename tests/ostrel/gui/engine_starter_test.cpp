// The viewer starts the in-process engine on its configured ports and reports a failure to bind
// instead of exiting silently.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <QString>
#include <vector>

#include "link/engine_starter.h"
#include "link/osr.h"
#include "loop/main_loop.h"
#include "base/config.h"

namespace {

int HoldPort(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(EngineStarter, StartsOnConfiguredPortsAndStops) {
  Settings s;
  ASSERT_TRUE(s.set("engine_port", "7437"));
  ASSERT_TRUE(s.set("viewer_port", "7438"));
  SetCurrentSettings(s);
  EngineStarter starter;
  ASSERT_TRUE(starter.start()) << starter.error().toStdString();
  EXPECT_EQ(starter.enginePort(), 7437);
  EXPECT_EQ(starter.viewerPort(), 7438);
  starter.stop();
  EXPECT_FALSE(starter.running());
  int fd = HoldPort(7437);
  EXPECT_GT(fd, 0) << "the engine port is free again after stop";
  close(fd);
}

TEST(EngineStarter, ReportsWhenNoPortCanBeBound) {
  Settings s;
  ASSERT_TRUE(s.set("engine_port", "7537"));
  SetCurrentSettings(s);
  std::vector<int> held;
  // The probe's candidates (7537 + 16 i) and every port the engine's own bind moves to.
  for (int p = 7553; p <= 7601; p += 16) held.push_back(HoldPort(static_cast<uint16_t>(p)));
  for (int p = 7537; p <= 8537; p += 100) held.push_back(HoldPort(static_cast<uint16_t>(p)));
  EngineStarter starter;
  EXPECT_FALSE(starter.start());
  EXPECT_TRUE(starter.error().contains("7537"));
  EXPECT_EQ(starter.failedPort(), 7537);
  for (int fd : held) close(fd);
}

// Another user's process holds the viewer's port before the viewer starts. The probe takes the
// next free candidate and the engine is told that one; with every candidate held the engine is
// never started (it would take requests from, and answer, the port another process holds) and
// the starter names the port and the range it tried.
TEST(EngineStarter, StartsTheEngineOnlyWithAViewerPortItHolds) {
  struct Case {
    const char *name;
    int taken;  // viewer candidates held, from the first
    uint16_t viewer;  // the port the viewer then holds; 0: none
  };
  const Case cases[] = {{"first taken", 1, 7654}, {"four taken", 4, 7702}, {"all five taken", 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    ASSERT_TRUE(s.set("engine_port", "7637"));
    ASSERT_TRUE(s.set("viewer_port", "7638"));
    SetCurrentSettings(s);
    std::vector<int> held;
    for (int i = 0; i < c.taken; ++i) {
      held.push_back(HoldPort(static_cast<uint16_t>(7638 + 16 * i)));
      ASSERT_GE(held.back(), 0);
    }
    EngineStarter starter;
    const bool started = starter.start();
    EXPECT_EQ(started, c.viewer != 0) << starter.error().toStdString();
    EXPECT_EQ(EngineRunning(), started);
    if (started) {
      EXPECT_EQ(starter.viewerPort(), c.viewer);
      const int fd = starter.takeViewerSocket();
      EXPECT_EQ(ostrel::link::LocalPortOf(fd), c.viewer) << "the socket handed on is bound there";
      close(fd);
    } else {
      EXPECT_EQ(starter.failedPort(), 7638);
      EXPECT_EQ(starter.error(), QStringLiteral("The viewer could not bind a loopback port (tried 7638 to 7702)."));
      EXPECT_EQ(starter.takeViewerSocket(), -1);
      // The engine's port was never bound.
      const int engine = HoldPort(7637);
      EXPECT_GE(engine, 0);
      if (engine >= 0) close(engine);
    }
    starter.stop();
    for (int fd : held) close(fd);
  }
}

}  // namespace
