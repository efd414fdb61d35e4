// The receive thread against the fake engine: media sockets that follow the play reply, the stop
// reply's poke and reset, media order and fairness, what is forwarded and what is dropped.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/config.h"

#include "link/engine_reply.h"
#include "link/osr_extend.h"
#include "link/requests.h"
#include "link/settings_requests.h"
#include "link_harness.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "traversal/upnp_call.h"

namespace {

using namespace ostrel::link;
using namespace linktest;
using peer::EngineReplyWriter;
using peer::EngineRequest;
using peer::ScriptedReply;
namespace replies = peer::replies;

constexpr char kCam[] = "123456789";

// The play reply the real engine sends for the simulated camera under the played ID: model 44,
// the mobile stream offered (a fast-connect camera).
Bytes PlayReply(uint8_t window, uint16_t port) {
  peer::CameraKnobs camera;
  camera.camera_id = kCam;
  camera.model_id = 44;
  camera.function_version = 0x44;
  return replies::Play(window, camera, port);
}

class LinkThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_EQ(link_.start(), 0);
  }
  void TearDown() override {
    link_.stop();
    engine_.stop();
  }
  // Runs the GUI side once `n` tasks in all have been posted.
  void ApplyPosted(size_t n) {
    ASSERT_TRUE(link_.poster.WaitPosted(n, 3s)) << "posted " << link_.poster.posted() << " of " << n;
    link_.poster.drain();
  }
  // Plays `channel` and answers with a play reply naming the port the request sent.
  uint16_t Play(int channel) {
    engine_.on(3, [](const EngineRequest &r) {
      return std::vector<ScriptedReply>{{PlayReply(*r.U8(1), static_cast<uint16_t>(*r.Le(8)))}};
    });
    size_t before = link_.poster.posted();
    link_.next_random = static_cast<uint32_t>(20 + channel);  // a port of its own per channel
    EXPECT_GT(SendPLAY(kCam, "pw", 0, channel, 44), 0);
    ApplyPosted(before + 1);
    return LocalPortOf(av_fd_ipad[channel].load());
  }

  LinkHarness link_;
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  peer::UdpSink listener_;
};

TEST_F(LinkThread, SamePortPlayReplyKeepsTheDescriptor) {
  link_.next_random = 11;
  int result = INT32_MIN;
  InternalSignalReceiver({4}, 2, [&](int v) { result = v; });
  engine_.on(3, [](const EngineRequest &r) {
    return std::vector<ScriptedReply>{{PlayReply(*r.U8(1), static_cast<uint16_t>(*r.Le(8)))}};
  });
  ASSERT_GT(SendPLAY(kCam, "pw", 0, 2, 44), 0);
  ASSERT_TRUE(link_.media.WaitUntil([](auto &c) { return !c.empty(); }, 2s));
  int fd_before = av_fd_ipad[2].load();
  ASSERT_EQ(LocalPortOf(fd_before), 40011);
  ApplyPosted(1);
  EXPECT_EQ(av_fd_ipad[2].load(), fd_before);
  EXPECT_EQ(LocalPortOf(av_fd_ipad[2].load()), 40011);
  EXPECT_EQ(link_.media.resets(), "p2 t2");
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusPlaying);
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 1);
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(listener_.WaitCount(1, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener_.count(), 1u) << "forwarded once although it carries 196 and 156";
}

// The engine forwards a play's stream to the port the request named, where the channel listens
// already, so media can come before the play reply. A reply naming that port leaves the stream
// alone: its time base restarted with the request, and restarting it again mid-stream would throw
// away the picture being put together from the first datagrams.
TEST_F(LinkThread, MediaBeforeASamePortReplyKeepsItsTimebase) {
  link_.next_random = 12;
  engine_.on(3, [this](const EngineRequest &r) {
    const auto port = static_cast<uint16_t>(*r.Le(8));
    peer::MediaGenerator gen(engine_.socket());
    EXPECT_EQ(gen.Send(port, 3), 3u);
    EXPECT_TRUE(link_.media.WaitUntil(
        [](auto &calls) { return std::count_if(calls.begin(), calls.end(), [](auto &c) { return c.kind == 'f'; }) == 3; },
        2s))
        << "the media came first";
    return std::vector<ScriptedReply>{{PlayReply(*r.U8(1), port)}};
  });
  ASSERT_GT(SendPLAY(kCam, "pw", 0, 2, 44), 0);
  ApplyPosted(1);
  EXPECT_EQ(LocalPortOf(av_fd_ipad[2].load()), 40012);
  const auto calls = link_.media.calls();
  const auto first_feed =
      std::find_if(calls.begin(), calls.end(), [](const auto &c) { return c.kind == 'f'; }) - calls.begin();
  for (size_t i = static_cast<size_t>(first_feed); i < calls.size(); ++i)
    EXPECT_NE(calls[i].kind, 't') << "a time-base restart after the stream began, call " << i;
  EXPECT_EQ(link_.media.resets(), "p2 t2") << "both resets before the request went out";
}

TEST_F(LinkThread, PlayReplyOnAnotherPortMovesTheChannel) {
  Play(1);
  int old_fd = av_fd_ipad[1].load();
  engine_.send({PlayReply(1, 40123)});
  ApplyPosted(2);
  EXPECT_NE(av_fd_ipad[1].load(), old_fd);
  EXPECT_EQ(LocalPortOf(av_fd_ipad[1].load()), 40123);
  EXPECT_EQ(link_.media.resets(), "p1 t1 t1");
  peer::MediaGenerator gen(engine_.socket());
  gen.Send(40123, 3);
  EXPECT_TRUE(link_.media.WaitUntil([](auto &) { return true; }, 10ms));
  ASSERT_TRUE(link_.media.WaitUntil(
      [](auto &calls) { return std::count_if(calls.begin(), calls.end(), [](auto &c) { return c.kind == 'f'; }) == 3; },
      2s));
  // Every play reply of the engine carries the camera's versions and address: both reach the model.
  EXPECT_TRUE(listener_.WaitCount(2, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener_.count(), 2u);
}

// The engine's socket in this process bound at 127.0.0.1:`port`, or -1.
int EngineSocketAt(uint16_t port) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent *e = readdir(dir)) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == dirfd(dir)) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t type_len = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 && a.sin_family == AF_INET &&
        a.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(a.sin_port) == port &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Whether another process could bind 127.0.0.1:`port` now (it is tried and given back at once).
bool PortFree(uint16_t port) {
  peer::UdpSocket other;
  return other.Bind(peer::Endpoint::Of("127.0.0.1", port));
}

bool WaitPortFree(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!PortFree(port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The wake after a stop reply goes to the router-mapping requester's socket where the engine holds
// it now. Its setting is only the first port the engine tried: another user's engine may hold it.
TEST_F(LinkThread, StopReplyWakesTheEnginesRequesterWhereItIsAndResetsOnlyItsChannel) {
  constexpr uint16_t kConfigured = 17130;
  // Put back however the test ends.
  struct Restore {
    Settings saved = CurrentSettings();
    ~Restore() {
      SetUpnpServerServing(0);
      CloseUpnpCallSocket();
      SetCurrentSettings(saved);
    }
  } restore;
  Settings s;
  ASSERT_TRUE(s.set("mapping_wake_port", std::to_string(kConfigured)));
  SetCurrentSettings(s);
  // Where the engine's requests would go: a stand-in for its UPnP request server.
  peer::UdpSocket server;
  ASSERT_TRUE(server.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  SetUpnpServerServing(server.Local().port);

  const struct {
    const char *name;
    bool taken;          // another process holds the configured port
    bool engine_asked;   // the engine has sent a router-mapping request, so it holds a requester
  } rows[] = {
      {"the engine holds the configured port", false, true},
      {"another process holds the configured port", true, true},
      {"the engine holds no requester", true, false},
  };
  std::string resets;
  size_t stops = 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    CloseUpnpCallSocket();
    peer::UdpSocket stranger;
    if (row.taken) {
      ASSERT_TRUE(stranger.Bind(peer::Endpoint::Of("127.0.0.1", kConfigured)));
    }
    int requester_fd = -1;
    if (row.engine_asked) {
      ASSERT_EQ(upnpc_request(UPNP_CODE_INIT, 0, 0, "", 0, 1), 0) << "sent without waiting";
      ASSERT_TRUE(server.ReceiveWithin(5s).has_value());
      ASSERT_NE(UpnpCallPort(), 0);
      EXPECT_EQ(UpnpCallPort() == kConfigured, !row.taken);
      requester_fd = EngineSocketAt(UpnpCallPort());
      ASSERT_GE(requester_fd, 0);
    } else {
      ASSERT_EQ(UpnpCallPort(), 0);
    }

    const uint16_t media_port = Play(2);
    ASSERT_GE(av_fd_ipad[2].load(), 0);
    engine_.on(9, [](const EngineRequest &r) { return std::vector<ScriptedReply>{{replies::Stop(*r.U8(1))}}; });
    ASSERT_GT(SendSTOP(2), 0);
    // The wake leaves before the channel is reset, and a loopback datagram has arrived once its
    // send returns.
    ++stops;
    const auto all_stops_seen = [&](auto &calls) {
      const auto seen = std::count_if(calls.begin(), calls.end(), [](auto &c) { return c.kind == 's'; });
      return static_cast<size_t>(seen) == stops;
    };
    ASSERT_TRUE(link_.media.WaitUntil(all_stops_seen, 5s));
    resets += std::string(resets.empty() ? "" : " ") + "p2 t2 s2";
    EXPECT_EQ(link_.media.resets(), resets);
    // The stopped play's port is given back once the engine's answer is in; the next row plays
    // the same channel on the same port.
    EXPECT_EQ(av_fd_ipad[2].load(), -1);
    ASSERT_TRUE(WaitPortFree(media_port, 3s)) << "port " << media_port << " still held after the stop's answer";

    if (row.engine_asked) {
      pollfd p{requester_fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1) << "the wake reached the engine's requester";
      uint8_t wake[4] = {};
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      EXPECT_EQ(
          recvfrom(requester_fd, wake, sizeof wake, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len), 1);
      EXPECT_EQ(wake[0], 0x67);
      EXPECT_EQ(ntohs(from.sin_port), link_.config.viewer_port) << "from the viewer's own socket";
      EXPECT_EQ(recv(requester_fd, wake, sizeof wake, MSG_DONTWAIT), -1) << "once";
    }
    if (row.taken) {
      EXPECT_FALSE(stranger.Receive().has_value()) << "the wake reached another process";
    }
  }
}

// The engine forwards a play's stream until it has taken the stop in: the port stays the viewer's
// (unread, so the stopped play shows nothing more) until the engine answers that channel's stop.
// Another channel's answer frees nothing; the link's own stop, which comes after the engine's,
// frees what is still held at once.
TEST_F(LinkThread, AStoppedPlaysPortIsHeldUnreadUntilItsStopIsAnswered) {
  link_.stop();
  link_.config.media_hold_ms = 60'000;  // only an answer lets the port go here
  ASSERT_EQ(link_.start(), 0);
  const uint16_t port = Play(2);
  const uint16_t unanswered = Play(3);
  ASSERT_NE(port, 0);
  ASSERT_NE(unanswered, 0);
  ASSERT_GT(SendSTOP(2), 0);
  ASSERT_GT(SendSTOP(3), 0);
  ASSERT_TRUE(engine_.WaitRequest(9, 2s, 1).has_value());
  peer::MediaGenerator gen(engine_.socket());
  ASSERT_EQ(gen.Send(port, 3), 3u);
  EXPECT_FALSE(PortFree(port)) << "let go before the engine answered the stop";

  engine_.send({replies::Stop(1)});
  ASSERT_TRUE(link_.media.WaitUntil([](auto &calls) { return !calls.empty() && calls.back().kind == 's'; }, 2s));
  EXPECT_FALSE(PortFree(port)) << "another channel's stop answer let it go";

  engine_.send({replies::Stop(2)});
  EXPECT_TRUE(WaitPortFree(port, 5s)) << "held after its stop's answer";
  EXPECT_EQ(link_.media.feeds(2), 0u) << "the stopped play's stream was played";
  EXPECT_FALSE(PortFree(unanswered));
  link_.stop();
  EXPECT_TRUE(PortFree(unanswered)) << "held past the link's stop";
}

// A playback's stop has no answer: its port is held for a bounded time, then let go.
TEST_F(LinkThread, APlaybackStopsPortIsHeldForABoundedTime) {
  link_.stop();
  link_.config.media_hold_ms = 1000;  // long beside a busy machine's pauses, short for the test
  ASSERT_EQ(link_.start(), 0);
  link_.next_random = 26;
  ASSERT_GT(SendPlayback(kCam, "pw", "20260101/120000.avi", 1, 6), 0);
  ASSERT_TRUE(link_.media.WaitUntil([](auto &calls) { return !calls.empty() && calls.back().kind == 'b'; }, 2s));
  const uint16_t port = LocalPortOf(av_fd_ipad[6].load());
  ASSERT_NE(port, 0);
  ASSERT_GT(SendPlayback(kCam, "pw", "20260101/120000.avi", 0, 6), 0);
  ASSERT_TRUE(engine_.WaitRequest(82, 2s).has_value());
  EXPECT_FALSE(PortFree(port)) << "let go as the stop left";
  EXPECT_TRUE(WaitPortFree(port, 5s)) << "never let go";
}

TEST_F(LinkThread, MediaArrivesInOrderOnItsChannel) {
  uint16_t port = Play(1);
  ASSERT_NE(port, 0);
  peer::MediaGenerator gen(engine_.socket());
  ASSERT_EQ(gen.Send(port, 300), 300u);
  ASSERT_TRUE(link_.media.WaitUntil(
      [](auto &calls) { return std::count_if(calls.begin(), calls.end(), [](auto &c) { return c.kind == 'f'; }) == 300; },
      3s));
  uint32_t expect = 0;
  for (auto &c : link_.media.calls()) {
    if (c.kind != 'f') continue;
    EXPECT_EQ(c.channel, 1);
    EXPECT_EQ(c.data.size(), 1316u);
    EXPECT_EQ(peer::MediaSequence(c.data), expect++);
  }
  EXPECT_GT(receive_data_system_time[1].load(), 0u);
  EXPECT_EQ(receive_data_system_time[0].load(), 0u);
}

TEST_F(LinkThread, ForeignAndOversizedMediaAreDroppedAndCounted) {
  uint16_t port = Play(3);
  peer::MediaGenerator gen(engine_.socket());
  // Another address, and another local process's socket on 127.0.0.1: only the engine's port
  // feeds a channel.
  gen.Send(port, 5, 1316, peer::SentFrom::kOtherAddress);
  gen.Send(port, 4, 1316, peer::SentFrom::kNeighbour);
  gen.Send(port, 2, 4000);
  gen.Send(port, 1);
  ASSERT_TRUE(link_.media.WaitUntil([](auto &calls) { return calls.back().kind == 'f'; }, 2s));
  EXPECT_EQ(link_.media.feeds(3), 1u);
  EXPECT_EQ(LinkStats().media_foreign.load(), 9u);
  EXPECT_EQ(LinkStats().media_truncated.load(), 2u);
}

TEST_F(LinkThread, FloodOnChannelZeroDoesNotStarveReplies) {
  uint16_t port = Play(0);
  peer::MediaGenerator gen(engine_.socket());
  gen.StartFlood(port);
  ASSERT_TRUE(link_.media.WaitUntil([](auto &calls) { return calls.size() > 200; }, 3s));
  for (int i = 0; i < 50; ++i) engine_.send({replies::LanSearch({})});
  int result = INT32_MIN;
  InternalSignalReceiver({12}, replies::kJobWindow, [&](int v) { result = v; });
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::VideoSettingsRead({})}}; });
  ASSERT_GT(GetVideoSettings(kCam), 0);
  EXPECT_TRUE(listener_.WaitCount(50, 3s)) << "forwarded " << listener_.count();
  ApplyPosted(2);
  gen.StopFlood();
  EXPECT_EQ(result, 1);
  EXPECT_GT(link_.media.feeds(0), 200u);
}

TEST_F(LinkThread, MalformedRepliesChangeNothing) {
  Play(2);
  size_t posted = link_.poster.posted();
  Bytes good = peer::NormalReply(226, 2, 0);
  Bytes wrong_marker = good;
  wrong_marker[1] = 0xCE;
  Bytes wrong_length = good;
  wrong_length[3] = 0x40;
  Bytes crossing = EngineReplyWriter(226).U8(1, 2).Raw(Hex("09 05 00")).Finish();
  Bytes window255 = peer::NormalReply(226, 255, 0);
  Bytes play255 = PlayReply(255, 40777);  // the engine's form, for a window it never names
  for (const Bytes &b : {wrong_marker, wrong_length, crossing, Bytes{0xAB, 0xCD, 0x00}}) engine_.send({b});
  engine_.send({good, 0ms, 1, peer::SentFrom::kOtherAddress});
  engine_.send({good, 0ms, 1, peer::SentFrom::kNeighbour});
  engine_.send({window255});
  engine_.send({play255});
  // A well-formed notice after them: once it is through, so are they.
  engine_.send({replies::WindowClosed(5)});
  ApplyPosted(posted + 3);
  EXPECT_EQ(gConnectionStatus_ipad[2].load(), kStatusPlaying);
  EXPECT_EQ(gConnectionStatus_ipad[5].load(), kStatusDisconnected);
  for (int ch : {0, 1, 3, 4, 6}) EXPECT_EQ(gConnectionStatus_ipad[ch].load(), 0);
  EXPECT_EQ(LinkStats().replies_dropped.load(), 4u);
  EXPECT_EQ(LinkStats().replies_foreign.load(), 2u);
  EXPECT_EQ(link_.media.resets(), "p2 t2") << "no media socket for window 255";
  // The versions of a play reply go to the model even for a window the wall does not have.
  EXPECT_TRUE(listener_.WaitCount(2, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener_.count(), 2u) << "nothing of the malformed ones";
}

TEST_F(LinkThread, LargeRepliesAreForwardedByteEqual) {
  EngineReplyWriter settings(95);
  settings.U8(1, 6).Text(2, kCam).U8(9, 0);
  for (int i = 0; i < 12; ++i) settings.Text(static_cast<uint8_t>(155 + i % 5), std::string(240, static_cast<char>('a' + i)));
  Bytes three_kb = settings.Finish();
  ASSERT_GT(three_kb.size(), 2900u);
  EngineReplyWriter search(16);
  search.U8(9, 0);
  for (int i = 0; i < 34; ++i) search.Text(12, std::string(240, 'x'));
  Bytes eight_kb = search.Finish();
  ASSERT_GT(eight_kb.size(), 8000u);
  engine_.send({three_kb});
  engine_.send({eight_kb});
  ASSERT_TRUE(listener_.WaitCount(2, 3s));
  auto got = listener_.datagrams();
  EXPECT_EQ(got[0].bytes, three_kb);
  EXPECT_EQ(got[1].bytes, eight_kb);
  EXPECT_EQ(got[0].from.port, got[1].from.port) << "one forward socket for both";
  EXPECT_EQ(got[0].from.ip, inet_addr("127.0.0.1"));
  EXPECT_EQ(link_.poster.posted(), 0u);
}

TEST_F(LinkThread, ScriptedAnswersReachOnlyTheirWaits) {
  int video = INT32_MIN;
  InternalSignalReceiver({12}, replies::kJobWindow, [&](int v) { video = v; });
  // Wrong type first, an unrelated supported-types answer, then the answer twice (a duplicate
  // the engine itself never sends).
  engine_.on(11, [](const EngineRequest &) {
    return std::vector<ScriptedReply>{{replies::JobDone(14)},
                                      {replies::SettingsReply(89, kCam)},
                                      {replies::VideoSettingsRead({}), 20ms, 2}};
  });
  ASSERT_GT(GetVideoSettings(kCam), 0);
  ASSERT_TRUE(link_.poster.WaitPosted(1, 3s));
  ASSERT_TRUE(link_.poster.drainOne());
  EXPECT_EQ(video, INT32_MIN) << "a settings-write answer does not end a read";
  ApplyPosted(3);
  EXPECT_EQ(video, 1);
  EXPECT_EQ(PendingWaits(), 0u);
  EXPECT_TRUE(listener_.WaitCount(1, 2s)) << "the supported-types answer goes to the model";
}

TEST_F(LinkThread, LateAnswerAfterTheTimeOut) {
  int video = INT32_MIN;
  InternalSignalReceiver({12}, replies::kJobWindow, [&](int v) { video = v; });
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{}; });
  ASSERT_GT(GetVideoSettings(kCam), 0);
  ASSERT_TRUE(engine_.WaitRequest(11, 2s));
  EXPECT_EQ(link_.timer->fireAll(), 1u);
  EXPECT_EQ(video, -1);
  engine_.send({replies::VideoSettingsRead({})});
  ApplyPosted(1);
  EXPECT_EQ(video, -1) << "a wait ends once";
}

TEST_F(LinkThread, ZeroDelayReplyCompletesItsWait) {
  int result = INT32_MIN;
  InternalSignalReceiver({14}, replies::kJobWindow, [&](int v) { result = v; });
  engine_.on(13, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::JobFailed(14, 26)}}; });
  ASSERT_GT(SetVideoSettings(kCam, "admin", "pw"), 0);
  ApplyPosted(1);
  EXPECT_EQ(result, -36);
}

TEST_F(LinkThread, EngineTakesEveryRequestWithItsOwnReader) {
  selectedChannelNumber = 1;
  std::vector<uint8_t> audio(800, 0x11);
  SendAudioData(audio);
  SendCLOSE();
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 2);
  ASSERT_TRUE(engine_.WaitRequest(122, 2s));
  auto reqs = engine_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].type, 144);
  EXPECT_EQ(reqs[0].Find(178)->value, audio);
  EXPECT_TRUE(reqs[1].short_form);
  EXPECT_EQ(reqs[1].type, 240);
  EXPECT_EQ(reqs[2].Find(154)->value.size(), 196u);
  EXPECT_EQ(engine_.refused(), 0u);
}

TEST_F(LinkThread, EverySocketOfTheLinkIsOnLoopback) {
  Play(4);
  auto address = [](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a.sin_addr.s_addr;
  };
  EXPECT_EQ(address(AP2SvWSQc_fd.load()), inet_addr("127.0.0.1"));
  EXPECT_EQ(address(av_fd_ipad[4].load()), inet_addr("127.0.0.1"));
  engine_.send({EngineReplyWriter(20).Text(16, "x").Finish()});
  ASSERT_TRUE(listener_.WaitCount(2, 2s));
  EXPECT_EQ(listener_.datagrams().back().from.ip, inet_addr("127.0.0.1"));
}

TEST(LinkStart, BindFailureReachesTheCallerAndStopJoins) {
  LinkHarness link;
  Capture squatter(link.config.viewer_port);
  ASSERT_TRUE(squatter.ok());
  EXPECT_EQ(link.start(), -1);
  EXPECT_FALSE(OSRRunning());
  EXPECT_EQ(SendSTOP(1), -1);
}

TEST(LinkStart, StopClosesEverySocketAndTheLinkStartsAgain) {
  LinkHarness link;
  ASSERT_EQ(link.start(), 0);
  ASSERT_GT(SendPLAY(kCam, "pw", 0, 5, 1), 0);
  ASSERT_TRUE(link.media.WaitUntil([](auto &c) { return !c.empty(); }, 2s));
  link.stop();
  EXPECT_FALSE(OSRRunning());
  EXPECT_EQ(av_fd_ipad[5].load(), -1);
  Capture viewer(link.config.viewer_port);
  EXPECT_TRUE(viewer.ok()) << "the viewer port is free again";
  Capture media(40001);
  EXPECT_TRUE(media.ok()) << "so is the media port";
}

TEST(LinkStart, RestartsManyTimes) {
  LinkHarness link;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(link.start(), 0);
    ASSERT_EQ(SendSTOP(1), 12);
    link.stop();
  }
}

// Runs the media, reply, play and stop paths at once for a while; built for ThreadSanitizer.
TEST_F(LinkThread, Soak) {
  uint16_t p0 = Play(0);
  uint16_t p1 = Play(1);
  engine_.on(9, [](const EngineRequest &r) { return std::vector<ScriptedReply>{{replies::Stop(*r.U8(1))}}; });
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::VideoSettingsRead({})}}; });
  peer::MediaGenerator gen0(engine_.socket()), gen1(engine_.socket());
  gen0.StartFlood(p0);
  std::atomic<bool> stop{false};
  std::thread media1([&] {
    while (!stop) gen1.Send(p1, 10);
  });
  std::thread notices([&] {
    while (!stop) {
      engine_.send({replies::WindowClosed(5)});
      engine_.send({replies::LanSearch({})});
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread audio([&] {
    std::vector<uint8_t> frame(800);
    while (!stop) {
      SendAudioData(frame);
      std::this_thread::sleep_for(1ms);
    }
  });
  // At least three seconds and more than 100 rounds: the rounds are what the soak is for, and a busy
  // machine may need longer for them. A link that stalls still ends the soak at the bound, short.
  const auto start = std::chrono::steady_clock::now();
  const auto bound = start + 60s;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < bound &&
         (std::chrono::steady_clock::now() < start + 3s || rounds <= 100)) {
    link_.next_random = static_cast<uint32_t>(100 + rounds % 50);
    SendPLAY(kCam, "pw", 0, 3, 1);
    GetVideoSettings(kCam);
    SendSTOP(3);
    link_.poster.drain();
    (void)gConnectionStatus_ipad[3].load();
    ++rounds;
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  media1.join();
  notices.join();
  audio.join();
  gen0.StopFlood();
  link_.poster.drain();
  EXPECT_GT(rounds, 100);
  EXPECT_GT(link_.media.feeds(0), 0u);
  EXPECT_GT(link_.media.feeds(1), 0u);
  EXPECT_GT(LinkStats().replies_forwarded.load(), 0u);
}

}  // namespace

namespace {

using namespace ostrel::link;
using namespace linktest;

TEST_F(LinkThread, ReopenOfEverySocket) {
  Play(2);
  std::future<int> done = reInitAP2SvWSQc_fd();
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  ASSERT_EQ(done.get(), 0);
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(LocalPortOf(av_fd_ipad[ch].load()), 11235 + ch) << ch;
  EXPECT_EQ(LocalPortOf(av_fd.load()), 1234);
  EXPECT_EQ(LocalPortOf(AP2SvWSQc_fd.load()), link_.config.viewer_port);
  // The reopened sockets work: replies still arrive, media on the legacy socket feeds channel 0.
  size_t posted = link_.poster.posted();
  engine_.send({replies::WindowClosed(1)});
  ApplyPosted(posted + 1);
  EXPECT_EQ(gConnectionStatus_ipad[1].load(), kStatusDisconnected);
  peer::MediaGenerator gen(engine_.socket());
  gen.Send(1234, 2);
  EXPECT_TRUE(link_.media.WaitUntil([](auto &calls) { return calls.back().kind == 'f' && calls.back().channel == 0; }, 2s));
  EXPECT_GT(SendSTOP(1), 0) << "requests go out of the reopened viewer socket";
  EXPECT_TRUE(engine_.WaitRequest(9, 2s));
}

TEST_F(LinkThread, CloseOfTheSocketsStopsRequestsAndReplies) {
  Play(1);
  ASSERT_TRUE(closeWSQcSockets());
  ASSERT_TRUE(link_.media.WaitUntil([](auto &) { return AP2SvWSQc_fd.load() == -1; }, 2s));
  EXPECT_EQ(av_fd_ipad[1].load(), -1);
  EXPECT_EQ(SendSTOP(1), -1);
  EXPECT_EQ(maketime_s(1069, 1, 1, 0, 0, 0), -1);
  EXPECT_GT(maketime_s(2024, 1, 1, 0, 0, 0), 1700000000);
}

}  // namespace
