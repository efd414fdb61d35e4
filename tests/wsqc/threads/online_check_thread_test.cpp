// The online check's thread beside the running engine: requests read on the main thread while the
// check reports from its own thread, and an engine stop in the middle of a check. Built under
// ThreadSanitizer in CI, where any data race fails the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loop/main_loop.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "lookup/lan_search.h"
#include "base/log.h"
#include "lookup/online_status.h"
#include "wsqc/engine_state.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_lookups{0};
std::atomic<int> g_lookup_ms{20};

// The cameras whose last ID byte is even are found.
int SlowLookup(const uint8_t *id, CAMID_ON_P2PD_T *out, bool, int, char) {
  ++g_lookups;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_lookup_ms.load()));
  if (id[2] % 2 != 0) return -78;
  out->model_id = 3;
  out->updated_time = 2;
  return 0;
}

int UdpWorks(WAN_INFO_T *, uint16_t, int, int8_t) {
  udpConnection2P2PdOk = 3;
  return 0;
}

int Bound(const char *ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Request 19 naming cameras 001001001 + i for i in [first, first + count).
std::vector<uint8_t> OnlineRequest(int first, int count) {
  std::vector<uint8_t> d = {0xAB, 0xCD, 0, 0, 1, 19, 1, 1, 0};
  for (int i = first; i < first + count; ++i) {
    char id[32];
    snprintf(id, sizeof id, "001001%03d", (i + 1) % 1000);
    d.push_back(2);
    d.push_back(10);
    d.insert(d.end(), id, id + 10);
  }
  d.insert(d.end(), {0xFE, 0x01, 0x00});
  const size_t length = d.size() - 4;
  d[2] = static_cast<uint8_t>(length >> 8);
  d[3] = static_cast<uint8_t>(length);
  return d;
}

void Send(int fd, const std::vector<uint8_t> &d) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(6037);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Message types of the datagrams that reach the viewer's port within `wait` after the last one.
std::vector<uint8_t> Collect(int viewer, std::chrono::milliseconds wait, uint8_t until_type) {
  std::vector<uint8_t> types;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{viewer, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    uint8_t buf[512];
    const ssize_t n = recv(viewer, buf, sizeof buf, 0);
    if (n >= 6) types.push_back(buf[5]);
    if (n >= 6 && buf[5] == until_type) break;
  }
  return types;
}

// Whether the engine's loop answers a ping (type 0x38) from the viewer's socket within ten
// seconds. The loop searches the LAN once as it starts, which empties the list of LAN cameras, and
// it answers a ping only once past that search: a LAN camera a test puts in the list after the
// answer stays.
bool LoopAnswersAPing(int viewer) {
  Send(viewer, {0xAB, 0xCD, 0, 8, 1, 0x38, 1, 1, 4, 0xFE, 0x01, 0x00});
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{viewer, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = recv(viewer, buf, sizeof buf, 0);
    if (n >= 6 && buf[5] == 0x38) return true;
  }
  return false;
}

class OnlineCheckThreads : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetCurrentSettings(Settings{});
    debugFilter = 0;
    g_lookups = 0;
    OnlineCheckTestSeams().locate = SlowLookup;
    OnlineCheckTestSeams().get_wan_info = UdpWorks;
    // The viewer's one socket: it sends the requests (the engine takes none from any other) and
    // hears every reply and notice.
    viewer_ = Bound("127.0.0.1", 6038);
    ASSERT_GT(viewer_, 0);
    ASSERT_EQ(::Run(6038, 6037), 0);
  }
  void TearDown() override {
    ::Stop();
    OnlineCheckTestSeams() = OnlineCheckSeams{};
    close(viewer_);
  }
  int viewer_ = -1;
};

TEST_F(OnlineCheckThreads, RequestsAreReadWhileTheCheckReports) {
  g_lookup_ms = 40;
  ASSERT_TRUE(LoopAnswersAPing(viewer_)) << "the engine's loop never answered a ping";
  AUTO_SEARCH_ENTRY_T lan{};
  ConvertIPCID("001001099", lan.cam_id, true);
  lan.ip = htonl(0x0A090002);
  ASSERT_TRUE(AddToAutoSearchList(lan));
  Send(viewer_, OnlineRequest(0, 8));
  // More requests while the check runs: the LAN camera is answered each time, nothing is queued.
  std::vector<uint8_t> lan_request = OnlineRequest(98, 1);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    Send(viewer_, lan_request);
    Send(viewer_, OnlineRequest(20, 2));
  }
  const std::vector<uint8_t> types = Collect(viewer_, std::chrono::milliseconds(2000), 145);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), 145);
  EXPECT_EQ(std::count(types.begin(), types.end(), 20), 8 + 5) << "eight checked, five LAN answers";
  EXPECT_EQ(g_lookups.load(), 8);
  for (int i = 0; i < 50 && LocateCamIDThread_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(LocateCamIDThread_busy.load());
}

TEST_F(OnlineCheckThreads, StopInTheMiddleOfACheckJoinsItAndReportsNothingMore) {
  g_lookup_ms = 100;
  Send(viewer_, OnlineRequest(0, 30));
  // The first camera is found: the check is under way.
  const std::vector<uint8_t> first = Collect(viewer_, std::chrono::milliseconds(3000), 20);
  ASSERT_FALSE(first.empty());
  const auto before = Clock::now();
  ::Stop();
  const auto took = Clock::now() - before;
  EXPECT_LT(took, std::chrono::seconds(2)) << "the check ends between two cameras";
  EXPECT_LT(g_lookups.load(), 30);
  EXPECT_FALSE(LocateCamIDThread_busy.load());
  const std::vector<uint8_t> after = Collect(viewer_, std::chrono::milliseconds(300), 145);
  EXPECT_EQ(std::count(after.begin(), after.end(), 145), 0);
}

}  // namespace
