// The link against the real engine running in this process, on the test's ports and with no
// rendezvous server configured: what comes back for a camera nobody can find.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "loop/main_loop.h"
#include "base/config.h"
#include "base/wsq_codes.h"
#include "link/requests.h"
#include "link/settings_requests.h"
#include "link_harness.h"
#include "jobs/osr_request.h"
#include "peers/fake_engine.h"

namespace {

using namespace ostrel::link;
using namespace linktest;

// A well-formed ID (three groups 001-256) that no server holds.
constexpr char kNobody[] = "001002003";

// State shared between the engine's shutdown callback and the test waiting on it; a status of 0
// means the callback has not run yet.
struct Shutdown {
  std::mutex mutex;
  std::condition_variable cv;
  int status = 0;
};
Shutdown g_shutdown;
// Stores the status under the mutex before notifying, so the wait in the close test sees it as
// soon as it wakes.
void OnShutdown(int status) {
  std::lock_guard<std::mutex> lock(g_shutdown.mutex);
  g_shutdown.status = status;
  g_shutdown.cv.notify_all();
}

// The value of the first TLV `var` of an engine datagram, read plainly (texts and blocks are not
// needed here); -1 when absent.
int TlvByte(const Bytes &d, uint8_t var) {
  // Entries start at offset 6 and are laid out as var, length, value bytes; for example 9, 1, 1 at
  // offset 6 gives 1 for var 9. An entry whose var is 254 ends the scan.
  for (size_t at = 6; at + 2 <= d.size();) {
    // A zero-length entry, or one whose value byte would lie past the end, is stepped over rather
    // than read.
    if (d[at] == var && d[at + 1] >= 1 && at + 2 < d.size()) return d[at + 2];
    if (d[at] == 254) break;
    at += 2 + d[at + 1];
  }
  return -1;
}

class LinkWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shutdown status is cleared before the callback is installed, so a status left by an
    // earlier test cannot satisfy this test's wait.
    SetCurrentSettings(Settings{});
    {
      std::lock_guard<std::mutex> lock(g_shutdown.mutex);
      g_shutdown.status = 0;
    }
    SetEngineShutdownCallback(OnShutdown);
    uint16_t bound = 0;
    // The engine reports the port it actually bound, and the link must be given that port. For
    // this reason the link starts last, after the listener is also up.
    ASSERT_EQ(::Run(link_.config.viewer_port, link_.config.engine_port, &bound), 0);
    link_.config.engine_port = bound;
    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_EQ(link_.start(), 0);
  }
  void TearDown() override {
    // The link stops before the engine, and the callback is removed last so a shutdown during
    // teardown still has somewhere to go.
    link_.stop();
    ::Stop();
    SetEngineShutdownCallback(nullptr);
  }
  // Runs posted applies until `done` holds (bounded).
  template <class Pred>
  bool ApplyUntil(Pred done) {
    // Each round waits up to 100 ms for one more post and then runs everything queued, which
    // bounds the whole wait to about ten seconds.
    for (int i = 0; i < 100 && !done(); ++i) {
      link_.poster.WaitPosted(link_.poster.posted() + 1, 100ms);
      link_.poster.drain();
    }
    return done();
  }

  LinkHarness link_;
  peer::UdpSink listener_;
};

TEST_F(LinkWithEngine, SettingsReadOfAnUnknownCameraIsForwardedAsAFailure) {
  ASSERT_GT(otherSettings_getInformation(kNobody, "admin", "pw"), 0);
  ASSERT_TRUE(listener_.WaitCount(1, 5s));
  Bytes reply = listener_.datagrams()[0].bytes;
  ASSERT_GE(reply.size(), 6u);
  EXPECT_EQ(reply[5], 95);
  EXPECT_EQ(TlvByte(reply, 9), 1);
  EXPECT_EQ(link_.poster.posted(), 0u) << "the model's reply is not applied by the link";
}

// The LAN search needs an interface besides loopback: a veth pair inside the test's namespace,
// made before the engine lists its interfaces.
class LinkWithEngineOnALan : public LinkWithEngine {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("ip link add lsv0 type veth peer name lsv0p && ip addr add 10.77.0.1/24 dev lsv0 && "
                     "ip link set lsv0 up && ip link set lsv0p up"),
              0);
    LinkWithEngine::SetUp();
  }
  void TearDown() override {
    LinkWithEngine::TearDown();
    // The engine is stopped before the interface it listed is removed.
    if (system("ip link del lsv0") != 0) ADD_FAILURE() << "veth left behind";
  }
};

TEST_F(LinkWithEngineOnALan, AutoSearchReplyIsForwardedUnchanged) {
  ASSERT_GT(AutoSearchRequest(), 0);
  ASSERT_TRUE(listener_.WaitCount(1, 10s));
  Bytes reply = listener_.datagrams()[0].bytes;
  ASSERT_GE(reply.size(), 6u);
  EXPECT_EQ(reply[5], 16);
  // Bytes 2 and 3 hold a big-endian length that counts everything after the first four bytes; a
  // 20-byte reply carries 0x00 0x10.
  EXPECT_EQ(size_t{reply[2]} << 8 | reply[3], reply.size() - 4);
  EXPECT_EQ(link_.poster.posted(), 0u);
}

TEST_F(LinkWithEngine, VideoSettingsWaitEndsFromTheReply) {
  // INT32_MIN marks that the receiver has not been called yet.
  int result = INT32_MIN;
  InternalSignalReceiver({12}, kAnyWindow, [&](int v) { result = v; });
  ASSERT_GT(GetVideoSettings(kNobody), 0);
  EXPECT_TRUE(ApplyUntil([&] { return result != INT32_MIN; }));
  EXPECT_EQ(result, -(10 + ERR_CONNECT_FAILED)) << "the engine's failure, with its reason; the time-out never fired";
  // The one wait timer was started but never fired, because ManualTimer fires only on fireAll.
  EXPECT_EQ(link_.timer->durations().size(), 1u);
}

TEST_F(LinkWithEngine, PlayOnChannelTwoChangesOnlyThatChannel) {
  // The other channels are set to playing so the test can show that the play leaves them as they
  // were.
  for (int ch = 0; ch < 7; ++ch) gConnectionStatus_ipad[ch] = ch == 2 ? 0 : kStatusPlaying;
  int result = INT32_MIN;
  InternalSignalReceiver({4}, 2, [&](int v) { result = v; });
  ASSERT_GT(SendPLAY(kNobody, "pw", 0, 2, 5), 0);
  // This is read before any posted task runs, so the connecting status must be set during SendPLAY
  // itself.
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusConnecting);
  EXPECT_TRUE(ApplyUntil([&] { return result != INT32_MIN; }));
  EXPECT_EQ(result, -1);
  EXPECT_GE(gConnectionStatus_ipad[2].load(), kStatusReasonBase) << "a failure with the engine's reason";
  for (int ch : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(gConnectionStatus_ipad[ch].load(), kStatusPlaying) << ch;
}

TEST_F(LinkWithEngine, CloseIsAnsweredAndEndsTheEngineHostWith240) {
  ASSERT_EQ(SendCLOSE(), 9);
  std::unique_lock<std::mutex> lock(g_shutdown.mutex);
  ASSERT_TRUE(g_shutdown.cv.wait_for(lock, 5s, [] { return g_shutdown.status != 0; }));
  EXPECT_EQ(g_shutdown.status, 240);
  lock.unlock();
  // The 241 answer arrives on another thread, so the counter is polled for up to about a second.
  for (int i = 0; i < 50 && LinkStats().replies_ignored.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(LinkStats().replies_ignored.load(), 1u) << "the 241 answer reached the link, which has no use for it";
}

}  // namespace
