// The viewer's threads together, as ThreadSanitizer should see them: a wall playing six channels,
// each decoding on its worker, fed by the receive thread; the receive thread and the shared
// model's listener under a flood; and starts and stops that race what is running (plays stopped
// before and after their reply, the link stopped and started while datagrams arrive, talk-back
// switched on and off under a capturing thread, a camera file's import cancelled midway).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "fake_engine.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/share_data.h"
#include "media/channel_state.h"
#include "media/ts_media_path.h"
#include "ostrel/gui/block_capture.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/stream_engine.h"
#include "peer_net.h"
#include "view/right_view.h"
#include "view/talk_back.h"
#include "view/view_media.h"
#include "base/wsq_codes.h"

using namespace ostrel::media;
using namespace ostrel::view;
namespace lk = ostrel::link;

namespace {

using gui_test::WaitFor;
using stream_test::Engine;
using stream_test::MakeStream;

class WallThreads : public stream_test::LiveWallTest {
 protected:
  // No settings file either: the layout is the test's.
  WallHooks Hooks() {
    WallHooks h = LiveWallTest::Hooks();
    h.readLayout = [] { return 6; };
    h.writeLayout = [](int) {};
    return h;
  }
  static QString CamID(int i) { return QStringLiteral("10000000%1").arg(i + 1); }
  // Every live tile of `tiles` shows more pictures than `than`.
  static bool AllDecoded(RightView &wall, std::initializer_list<int> tiles, std::array<uint64_t, 6> than = {}) {
    for (int i : tiles) {
      EAGLView *v = wall.tile(i)->glView();
      if (v == nullptr || v->picturesDecoded() <= than[static_cast<size_t>(i)] + 3) return false;
    }
    return true;
  }
  static std::array<uint64_t, 6> Decoded(RightView &wall) {
    std::array<uint64_t, 6> n{};
    for (int i = 0; i < 6; ++i)
      if (EAGLView *v = wall.tile(i)->glView()) n[static_cast<size_t>(i)] = v->picturesDecoded();
    return n;
  }
};

TEST_F(WallThreads, SixChannelsPlayEachDecodingOnItsWorker) {
  const QByteArray ts = MakeStream(dir_.path(), 8, "200k");
  ASSERT_GT(ts.size(), 10000);
  Engine engine(ts);
  RightView wall(Hooks());
  wall.resize(900, 600);
  wall.show();
  wall.channelNumberChangeForView(6);
  for (int i = 0; i < 6; ++i) {
    wall.setSelection(i);
    wall.playChannel(QStringLiteral("cam %1").arg(i), CamID(i), QStringLiteral("pw"), QString());
  }
  ASSERT_TRUE(WaitFor([&] { return AllDecoded(wall, {0, 1, 2, 3, 4, 5}); }, 60000));
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(wall.tile(i)->playingVideo()) << i;
    EXPECT_TRUE(wall.tile(i)->glView()->decodesOnWorker()) << i;
  }
  // Half of them stop while the others go on decoding.
  for (int i : {1, 3, 5}) wall.tile(i)->stopChannel();
  const std::array<uint64_t, 6> before = Decoded(wall);
  ASSERT_TRUE(WaitFor([&] { return AllDecoded(wall, {0, 2, 4}, before); }, 30000));
  for (int i : {1, 3, 5}) EXPECT_EQ(wall.tile(i)->glView(), nullptr) << i;
  wall.stopEveryChannel();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(wall.tile(i)->isPlaying()) << i;
}

// Garbage and well-formed but foreign datagrams pour into the viewer socket, a media socket and
// the shared model's listener from several threads while two tiles play: the tiles keep decoding,
// the link keeps its counts, and nothing the flood says reaches a tile.
TEST_F(WallThreads, TheReceiveThreadAndTheListenerUnderAFlood) {
  const QByteArray ts = MakeStream(dir_.path(), 8, "200k");
  Engine engine(ts);
  // The shared model and its listener, where the receive thread forwards settings replies.
  lk::ShareData *model = lk::ShareData::instance();
  ASSERT_TRUE(model->listenerRunning()) << model->listenerError().toStdString();
  RightView wall(Hooks());
  wall.resize(900, 600);
  wall.show();
  wall.channelNumberChangeForView(4);
  for (int i : {0, 1}) {
    wall.setSelection(i);
    wall.playChannel(QStringLiteral("cam %1").arg(i), CamID(i), QStringLiteral("pw"), QString());
  }
  ASSERT_TRUE(WaitFor([&] { return AllDecoded(wall, {0, 1}); }, 60000));
  const uint16_t media = lk::LocalPortOf(lk::av_fd_ipad[0].load());
  ASSERT_NE(media, 0);
  const uint16_t targets[] = {stream_test::kViewerPort, media, lk::ActiveLinkConfig().listener_port};
  lk::LinkStats().clear();

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> flooders;
  for (int t = 0; t < 3; ++t) {
    flooders.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t + 1));
      // From the engine's own port: junk that passes the link's door and reaches the parsers.
      peer::UdpSocket s;
      s.Share(engine.fake().socket());
      std::vector<uint8_t> d(1400);
      while (!stop.load()) {
        const size_t n = 1 + rng() % d.size();
        for (size_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(rng());
        // Half of them are framed as settings replies with random contents, which the receive
        // thread forwards and the listener hands to the GUI thread to parse; the rest is noise.
        if ((rng() & 1) && n > 6) {
          d[0] = 0xAB;
          d[1] = 0xCD;
          d[2] = static_cast<uint8_t>((n - 4) >> 8);
          d[3] = static_cast<uint8_t>(n - 4);
          d[4] = 1;
          d[5] = WSQ_MSG_ANY_SETTINGS_GET_REP;
        }
        const uint16_t port = targets[rng() % 3];
        // Media gets transport-stream sized junk on another PID only: the picture must go on.
        if (port == media) {
          for (size_t k = 0; k + 188 <= n; k += 188) {
            d[k] = 0x47;
            d[k + 1] = 0x1F;
            d[k + 2] = 0xEE;
          }
        }
        s.SendTo(std::span<const uint8_t>(d.data(), n), peer::Endpoint::Of("127.0.0.1", port));
        ++sent;
      }
    });
  }
  const std::array<uint64_t, 6> before = Decoded(wall);
  const bool kept = WaitFor([&] { return sent.load() > 20000 && AllDecoded(wall, {0, 1}, before); }, 60000);
  stop = true;
  for (std::thread &t : flooders) t.join();
  EXPECT_TRUE(kept) << "sent " << sent.load();
  EXPECT_GT(lk::LinkStats().passes.load(), 0u);
  EXPECT_TRUE(wall.tile(0)->playingVideo());
  EXPECT_TRUE(wall.tile(1)->playingVideo());
  wall.stopEveryChannel();
}

// Plays stopped at every moment: before the engine answers, between the answer and the first
// picture, and while the worker decodes; then the link itself stopped and started again while
// the streams still arrive.
TEST_F(WallThreads, PlaysAndTheLinkStoppedAtEveryMoment) {
  const QByteArray ts = MakeStream(dir_.path(), 6, "200k");
  // The media path the restarted link uses; it outlives the engine's own link.
  TsMediaPath media;
  Engine engine(ts);
  RightView wall(Hooks());
  wall.resize(900, 600);
  wall.show();
  wall.channelNumberChangeForView(6);
  const int waits[] = {0, 5, 150, 400, 900};
  for (int round = 0; round < 2; ++round) {
    for (int w : waits) {
      for (int i = 0; i < 6; ++i) {
        wall.setSelection(i);
        wall.playChannel(QStringLiteral("cam %1").arg(i), CamID(i), QStringLiteral("pw"), QString());
      }
      WaitFor([] { return false; }, w);
      for (int i = 0; i < 6; ++i) wall.tile(i)->stopChannel();
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(wall.tile(i)->isPlaying()) << i;

  // The link goes and comes back under a stream still arriving at the old ports.
  wall.setSelection(0);
  wall.playChannel(QStringLiteral("cam 0"), CamID(0), QStringLiteral("pw"), QString());
  ASSERT_TRUE(WaitFor([&] { return AllDecoded(wall, {0}); }, 60000));
  const lk::LinkConfig config = lk::ActiveLinkConfig();
  lk::LinkHooks hooks;
  hooks.media = &media;
  for (int i = 0; i < 10; ++i) {
    lk::StopOSR();
    EXPECT_FALSE(lk::OSRRunning());
    ASSERT_EQ(lk::InitOSR(config, hooks), 0);
    WaitFor([] { return false; }, 20);
  }
  wall.stopEveryChannel();
  // A play after all that still comes to pictures.
  wall.setSelection(3);
  wall.playChannel(QStringLiteral("cam 3"), CamID(3), QStringLiteral("pw"), QString());
  EXPECT_TRUE(WaitFor([&] { return AllDecoded(wall, {3}); }, 60000));
  wall.stopEveryChannel();
}

// A capture thread delivering blocks all the time while talk-back is switched on and off.
TEST_F(WallThreads, TalkBackSwitchedOnAndOffUnderItsCaptureThread) {
  std::atomic<int> sent{0};
  std::atomic<int> wrongChannel{0};
  std::atomic<int> expected{-1};
  TalkBack &talk = TalkBack::instance();
  talk.setCaptureFactory([] {
    return std::make_unique<view_test::BlockCapture>(std::chrono::microseconds(200),
                                                     [](std::vector<int16_t> &block, size_t &) {
                                                       std::fill(block.begin(), block.end(), int16_t{1000});
                                                     });
  });
  talk.setSender([&](std::span<const uint8_t> frame, int channel) {
    if (frame.size() != kTalkBlockSamples || channel != expected.load()) ++wrongChannel;
    ++sent;
    return static_cast<int>(frame.size());
  });
  for (int i = 0; i < 60; ++i) {
    expected = i % 6;
    ASSERT_TRUE(talk.start(i % 6));
    EXPECT_FALSE(talk.start((i + 1) % 6)) << "one talk-back at a time";
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
    talk.stop();
    EXPECT_FALSE(talk.running());
  }
  EXPECT_GT(sent.load(), 0);
  EXPECT_EQ(wrongChannel.load(), 0);
  talk.setCaptureFactory(nullptr);
  talk.setSender(nullptr);
}

// A camera file's import into the playback tile, cancelled at once, midway and not at all.
TEST_F(WallThreads, ACameraFileImportCancelledAtAnyMoment) {
  const QByteArray ts = MakeStream(dir_.path(), 4, "300k");
  const QString crf = dir_.filePath("clip.crf");
  {
    QFile f(crf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ts);
  }
  WallHooks h = Hooks();
  h.tile.sendRequests = false;
  h.importChunkPackets = 3;
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(7);
  for (int wait : {0, 1, 3, 10, 50}) {
    wall.playChannel("playback", QString(), QString(), crf);
    WaitFor([] { return false; }, wait);
    wall.clearPlaybackInfo();
  }
  wall.playChannel("playback", QString(), QString(), crf);
  ASSERT_TRUE(WaitFor([&] { return !wall.importRunning() && wall.tile(6)->glView() != nullptr; }, 60000));
  EXPECT_TRUE(WaitFor([&] { return wall.tile(6)->glView() && wall.tile(6)->glView()->picturesDecoded() > 3; }, 60000));
  wall.clearPlaybackInfo();
  lk::isPlaybackStatus = false;
}

}  // namespace
