// The viewer starts the in-process engine on its configured ports and reports a failure to bind
// instead of exiting silently.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <vector>

#include "link/engine_starter.h"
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

}  // namespace
