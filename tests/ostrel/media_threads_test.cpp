// The receive thread feeding, the view's player ticking and a stop reply resetting the same
// channel all at once. Meant to run under ThreadSanitizer as well: every value the three share
// is an atomic or is read under the lock that guards it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "media/channel_player.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

class CountingVideo : public VideoStage {
 public:
  std::atomic<int> frames{0};
  DecodeResult decode(const uint8_t *, size_t, bool) override {
    ++frames;
    return DecodeResult::kPicture;
  }
};

class CountingAudio : public AudioStage {
 public:
  std::atomic<int> frames{0};
  int do_audio_stream_decode(const uint8_t *, size_t, int64_t) override {
    ++frames;
    return 0;
  }
  void audioBufUnqueue() override {}
};

TEST(MediaThreads, FeederPlayerAndStopRepliesTogether) {
  char tmpl[] = "/tmp/ostrel-threads-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  Bytes ts = LoadFixture("cam_h264_g711.ts");
  ASSERT_FALSE(ts.empty());

  ChannelState state(1);
  FrameStore store;
  ASSERT_TRUE(store.openLive(dir + "/temp-ch1.sdb"));
  {
    std::lock_guard<std::mutex> lock(state.db_mutex);
    state.database = &store;
  }
  CountingVideo video;
  CountingAudio audio;
  ChannelPlayer player(state, store, video, audio, DefaultMediaClock());
  player.start();
  player.startAudio();

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread feeder([&] {
    for (int round = 0; round < 40; ++round) {
      // Each round the stream starts over with later times, as after a new play reply.
      restartTimebase(state);
      state.basetime = static_cast<int64_t>(round) * 2000;
      for (size_t off = 0; off < ts.size(); off += 1316) {
        GoTSParser(state, ts.data() + off, std::min<size_t>(1316, ts.size() - off));
        ostrel::link::receive_data_system_time[state.channel] = DefaultMediaClock()();
      }
      ++rounds;
    }
    done = true;
  });
  std::thread stopper([&] {
    while (!done) {
      resetChannel(state);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  while (!done) {
    player.videoDecode();
    player.playbackAudio();
    // The store is closed and opened again under its lock, as the tile does at a cut.
    if (rounds == 20) {
      std::lock_guard<std::mutex> lock(state.db_mutex);
      state.database = nullptr;
      store.close();
      ASSERT_TRUE(store.openLive(dir + "/temp-ch1.sdb"));
      state.database = &store;
      rounds = 21;
    }
  }
  feeder.join();
  stopper.join();
  // Under load the resets may have beaten every picture; what matters is that the player still
  // shows one once the stream comes without them.
  if (video.frames.load() == 0) {
    restartTimebase(state);
    state.basetime = 100000;
    for (size_t off = 0; off < ts.size(); off += 1316) {
      GoTSParser(state, ts.data() + off, std::min<size_t>(1316, ts.size() - off));
      ostrel::link::receive_data_system_time[state.channel] = DefaultMediaClock()();
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (video.frames.load() == 0 && std::chrono::steady_clock::now() < limit) {
      player.videoDecode();
      player.playbackAudio();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_GT(video.frames.load(), 0);
  {
    std::lock_guard<std::mutex> lock(state.db_mutex);
    state.database = nullptr;
  }
  store.closeAndDelete();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
