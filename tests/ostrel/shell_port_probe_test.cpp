// The loopback port probe: the first free candidate of base + 16·i, one line per failed bind,
// the port unchanged when none is free, no wrapped candidate near the top, and never a socket
// left open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "link/engine_starter.h"
#include "base/config.h"
#include "base/log.h"

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CatchLog(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.emplace_back(line, len);
}

int OpenFds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

int Hold(uint16_t port) {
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

struct ProbeCase {
  const char *name;
  uint16_t base;
  std::vector<uint16_t> taken;
  int result;
  uint16_t port_after;
  size_t bind_failed_lines;
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.name; }

class ShellPortProbe : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    debugLevel = kDefaultDebugLevel;
    g_log.clear();
    SetLogSink(CatchLog);
  }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_P(ShellPortProbe, FirstFreeCandidate) {
  const ProbeCase &c = GetParam();
  std::vector<int> held;
  for (uint16_t p : c.taken) {
    int fd = Hold(p);
    ASSERT_GE(fd, 0) << "test setup: port " << p;
    held.push_back(fd);
  }
  const int fds_before = OpenFds();
  uint16_t port = c.base;
  EXPECT_EQ(FindAvailableUdpPort(&port), c.result);
  EXPECT_EQ(port, c.port_after);
  EXPECT_EQ(OpenFds(), fds_before) << "the probe socket is always closed";
  size_t failed = 0;
  for (const std::string &line : g_log)
    if (line.find("bind failed on port") != std::string::npos) ++failed;
  EXPECT_EQ(failed, c.bind_failed_lines);
  if (c.result == 0) {
    // The chosen port really is free: its owner can bind it now.
    int fd = Hold(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  for (int fd : held) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellPortProbe,
    ::testing::Values(ProbeCase{"free", 6038, {}, 0, 6038, 0},
                      ProbeCase{"base_taken", 6038, {6038}, 0, 6054, 1},
                      ProbeCase{"four_taken", 6037, {6037, 6053, 6069, 6085}, 0, 6101, 4},
                      ProbeCase{"all_five_taken", 6037, {6037, 6053, 6069, 6085, 6101}, -2, 6037, 5},
                      // 65530, then 65546.. would wrap to 10, 26, 42, 58: none of them is tried.
                      ProbeCase{"near_top_taken", 65530, {65530}, -2, 65530, 5},
                      ProbeCase{"near_top_free", 65504, {65504}, 0, 65520, 1}),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

TEST(ShellPortProbeWrap, NoWrappedCandidateIsBound) {
  // Hold nothing low: were a candidate wrapped to 10, 26, 42 or 58 it would be free and taken.
  uint16_t port = 65530;
  int fd = Hold(65530);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FindAvailableUdpPort(&port), -2);
  EXPECT_EQ(port, 65530);
  close(fd);
}

TEST(ShellPortProbeSummary, StarterPrintsTheSummaryAndKeepsTheDefault) {
  debugLevel = kDefaultDebugLevel;
  g_log.clear();
  SetLogSink(CatchLog);
  std::vector<int> held;
  for (int i = 0; i < kPortProbeTries; ++i) held.push_back(Hold(static_cast<uint16_t>(7737 + 16 * i)));
  Settings s;
  ASSERT_TRUE(s.set("engine_port", "7737"));
  ASSERT_TRUE(s.set("viewer_port", "7838"));
  SetCurrentSettings(s);
  EngineStarter starter;
  const bool started = starter.start();
  SetLogSink(nullptr);
  for (int fd : held) close(fd);
  bool summary = false;
  for (const std::string &line : g_log)
    if (line == "\n Error, rv = -2, no ports available for wsqcListenPort 7737\n") summary = true;
  EXPECT_TRUE(summary);
  ASSERT_TRUE(started) << starter.error().toStdString();
  // The default stays in force; the engine's own bind moved it and told us where.
  EXPECT_EQ(starter.enginePort(), 7837);
  EXPECT_EQ(starter.viewerPort(), 7838);
  starter.stop();
}

// The ports a test program holds to make the engine's own bind move on: the engine's steps from
// the probed port, never a candidate past the last port number.
TEST(ShellPortProbeWrap, EngineBindCandidatesFollowTheEnginesSteps) {
  const std::vector<uint16_t> from_default = EngineBindCandidates(6037);
  ASSERT_EQ(from_default.size(), 11u);
  EXPECT_EQ(from_default.front(), 6037);
  EXPECT_EQ(from_default[1], 6137);
  EXPECT_EQ(from_default.back(), 7037);
  EXPECT_EQ(EngineBindCandidates(65435), (std::vector<uint16_t>{65435, 65535}));
}

}  // namespace
