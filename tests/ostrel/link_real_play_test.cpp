// The link plays a camera through the real engine running in this process: the fake camera
// registered on the second of three fake rendezvous servers streams a 640-pixel-wide picture,
// the link's play on channel 2 brings it to channel 2's media socket, and the demultiplexer
// behind the media path reads the width back from the stream. All on 127.0.0.x of the test's
// own namespace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "loop/main_loop.h"
#include "base/config.h"
#include "link/requests.h"
#include "link_harness.h"
#include "media/channel_state.h"
#include "media/ts_media_path.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"

using namespace ostrel::media;

namespace {

using namespace ostrel::link;
using namespace linktest;

constexpr char kCamId[] = "123045256";
constexpr char kPassword[] = "1234";
constexpr uint8_t kModelId = 5;
constexpr int kChannel = 2;

// Runs a shell command; its exit status (-1 when it could not run).
int ShellStatus(const std::string &command) {
  const int st = system(command.c_str());
  return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Three seconds of 640x360 H.264 with G.711 sound, in the cameras' transport-stream layout
// (program map on 0xFFF, elementary streams from 0x100), made by ffmpeg for this test.
Bytes Make640Stream(const std::string &dir) {
  const std::string ts = dir + "/stream640.ts";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=15 -f lavfi -i sine=frequency=440:sample_rate=8000"
      " -t 3 -map 0:v -map 1:a"
      " -c:v libx264 -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0 -bsf:v filter_units=remove_types=6"
      " -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800"
      " -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 '" +
      ts + "'";
  if (ShellStatus(cmd) != 0) return {};
  std::ifstream in(ts, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Both ends of the media path: every call recorded, and the demultiplexer fed.
class TeeMediaPath final : public MediaPath {
 public:
  TeeMediaPath(MediaPath &record, MediaPath &demux) : record_(record), demux_(demux) {}
  void feed(int channel, std::span<const uint8_t> datagram, uint64_t received_ms) override {
    demux_.feed(channel, datagram, received_ms);
    record_.feed(channel, datagram, received_ms);
  }
  void resetForPlay(int channel) override {
    demux_.resetForPlay(channel);
    record_.resetForPlay(channel);
  }
  void resetForPlayback(int channel) override {
    demux_.resetForPlayback(channel);
    record_.resetForPlayback(channel);
  }
  void restartTimebase(int channel) override {
    demux_.restartTimebase(channel);
    record_.restartTimebase(channel);
  }
  void resetOnStop(int channel) override {
    demux_.resetOnStop(channel);
    record_.resetOnStop(channel);
  }

 private:
  MediaPath &record_;
  MediaPath &demux_;
};

// Keeps the Info rows the demultiplexer writes at key frames while the channel records.
class InfoSink final : public FrameSink {
 public:
  bool insertFrame(const FrameRecord &) override { return true; }
  bool insertInfo(const InfoRow &info) override {
    std::lock_guard lock(mutex_);
    infos_.push_back(info);
    return true;
  }
  std::vector<InfoRow> infos() {
    std::lock_guard lock(mutex_);
    return infos_;
  }

 private:
  std::mutex mutex_;
  std::vector<InfoRow> infos_;
};

class LinkRealPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-link-real-play-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    peer::CameraKnobs knobs;
    knobs.camera_id = kCamId;
    knobs.password = kPassword;
    knobs.model_id = kModelId;
    knobs.stream = Make640Stream(dir_);
    ASSERT_GT(knobs.stream.size(), 10000u) << "ffmpeg made no stream";
    camera_ = std::make_unique<peer::FakeCamera>(knobs);
    ASSERT_TRUE(camera_->start()) << "camera cannot bind 127.0.0.2";
    // Registered on server 2 five seconds ago; 1 and 3 know nothing of it.
    const auto servers = peer::ThreeServers(camera_->registration(), 1, 5);
    for (int i = 0; i < 3; ++i) {
      servers_[i] = std::make_unique<peer::FakeRendezvous>(servers[i]);
      ASSERT_TRUE(servers_[i]->start()) << "server " << i + 1 << " cannot bind";
    }
    Settings s;
    s.set("rendezvous_1_ip", "127.0.0.11");
    s.set("rendezvous_2_ip", "127.0.0.12");
    s.set("rendezvous_3_ip", "127.0.0.13");
    SetCurrentSettings(s);
    uint16_t bound = 0;
    ASSERT_EQ(::Run(link_.config.viewer_port, link_.config.engine_port, &bound), 0);
    engine_running_ = true;
    link_.config.engine_port = bound;

    for (int ch = 0; ch < kMediaChannels; ++ch) {
      states_[ch] = std::make_unique<ChannelState>(ch);
      channels_[ch] = states_[ch].get();
    }
    demux_ = std::make_unique<TsMediaPath>(channels_);
    tee_ = std::make_unique<TeeMediaPath>(link_.media, *demux_);
    LinkHooks hooks;
    hooks.media = tee_.get();
    hooks.post = [this](std::function<void()> t) { link_.poster.post(std::move(t)); };
    hooks.timer = link_.timer;
    hooks.random = [] { return 1u; };
    ASSERT_EQ(InitOSR(link_.config, std::move(hooks)), 0);
  }
  void TearDown() override {
    link_.stop();
    if (engine_running_) ::Stop();
    for (auto &s : servers_)
      if (s) s->stop();
    if (camera_) camera_->stop();
    SetCurrentSettings(Settings());
    if (!dir_.empty()) ShellStatus("rm -rf '" + dir_ + "'");
  }
  template <class Pred>
  bool ApplyUntil(Pred done, int rounds = 200) {
    for (int i = 0; i < rounds && !done(); ++i) {
      link_.poster.WaitPosted(link_.poster.posted() + 1, 100ms);
      link_.poster.drain();
    }
    return done();
  }

  std::string dir_;
  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<peer::FakeRendezvous> servers_[3];
  bool engine_running_ = false;
  LinkHarness link_;
  std::array<std::unique_ptr<ChannelState>, kMediaChannels> states_;
  std::array<ChannelState *, kMediaChannels> channels_{};
  std::unique_ptr<TsMediaPath> demux_;
  std::unique_ptr<TeeMediaPath> tee_;
  InfoSink sink_;
};

TEST_F(LinkRealPlay, MediaReachesChannelTwoAndItsWidthReadsBackAs640) {
  {
    std::lock_guard lock(states_[kChannel]->db_mutex);
    states_[kChannel]->database = &sink_;
  }
  states_[kChannel]->gRecordingFlag = 1;

  int result = INT32_MIN;
  InternalSignalReceiver({4}, kChannel, [&](int v) { result = v; });
  ASSERT_GT(SendPLAY(kCamId, kPassword, 0, kChannel, kModelId), 0);
  ASSERT_TRUE(ApplyUntil([&] { return result != INT32_MIN; })) << "no play reply";
  EXPECT_EQ(result, 1) << "the play failed";
  EXPECT_EQ(gConnectionStatus_ipad[kChannel].load(), kStatusPlaying);

  // The stream arrives on channel 2's socket and only there.
  ASSERT_TRUE(link_.media.WaitUntil(
      [&](const std::vector<RecordingMediaPath::Call> &) {
        return states_[kChannel]->stream.ResolutionWidth_ipad.load() != 0 && !sink_.infos().empty();
      },
      30s))
      << link_.media.feeds(kChannel) << " datagrams on channel 2";
  EXPECT_GT(link_.media.feeds(kChannel), 0u);
  for (int ch = 0; ch < kMediaChannels; ++ch) {
    if (ch == kChannel) continue;
    EXPECT_EQ(link_.media.feeds(ch), 0u) << ch;
  }

  EXPECT_EQ(states_[kChannel]->stream.ResolutionWidth_ipad.load(), 640u);
  EXPECT_EQ(states_[kChannel]->stream.ResolutionHeight_ipad.load(), 360u);
  const std::vector<InfoRow> infos = sink_.infos();
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos[0].width, 640);
  EXPECT_EQ(infos[0].height, 360);
  EXPECT_EQ(infos[0].isH264, 1);
  for (int ch = 0; ch < kMediaChannels; ++ch) {
    if (ch == kChannel) continue;
    EXPECT_EQ(states_[ch]->stream.ResolutionWidth_ipad.load(), 0u) << ch;
  }
}

}  // namespace
