// The sound stage through the real OpenAL (OpenAL Soft's wave-file backend, so no sound card is
// needed): what comes out is read back and listened to with a Goertzel filter at 440 Hz.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "media/audio_output.h"
#include "media/ts_demux.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

enum class Twist { kNone, kMute, kVolumeZero, kSoundSpeed };

// Plays every audio row of a fixture on channel 2 in a child process (OpenAL Soft reads its
// settings once per process) and returns the mono 16-bit samples written at 8000 Hz.
std::vector<int16_t> PlayToWave(const std::string &fixture, Twist twist) {
  char dir[] = "/tmp/ostrel-wave-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string conf = std::string(dir) + "/alsoft.conf", wav = std::string(dir) + "/out.wav";
  std::ofstream(conf) << "[general]\nchannels = mono\nsample-type = int16\nfrequency = 8000\n[wave]\nfile = " << wav << "\n";
  Bytes ts = LoadFixture(fixture);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    int rc = 1;
    {
      TestChannel ch(2);
      GoTSParser(ch.state, ts.data(), ts.size());
      auto al = MakeOpenAlLayer();
      AudioOutput out(*al, DefaultMediaClock());
      AudioDecoder decoder;
      ChannelSound sound(ch.state, decoder, out);
      if (decoder.open() && out.openAudioDevice(2) == 0) {
        if (twist == Twist::kMute) out.toggleMuteChannel(2, 1);
        if (twist == Twist::kVolumeZero) out.changeVolume(0);
        ch.state.pacing.isSoundSpeed = twist == Twist::kSoundSpeed ? 1 : 0;
        ch.state.pacing.isPlaySound = 1;
        rc = 0;
        for (const auto &row : ch.sink.audio())
          if (sound.do_audio_stream_decode(row.frame.data(), row.frame.size(), row.ptsMs()) != 0) rc = 2;
        // Wait for the source to play out its queue.
        for (int i = 0; i < 1000 && out.sourceState(2) == AlLayer::kPlaying; ++i) {
          out.audioBufUnqueue(2);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        out.closeAudioDevice(2);
      }
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream in(wav, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(in), {});
  std::vector<int16_t> samples;
  // RIFF header: find the "data" chunk.
  for (size_t i = 12; i + 8 <= b.size();) {
    uint32_t size = b[i + 4] | b[i + 5] << 8 | b[i + 6] << 16 | static_cast<uint32_t>(b[i + 7]) << 24;
    if (std::memcmp(&b[i], "data", 4) == 0) {
      size_t n = std::min<size_t>(size, b.size() - i - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), &b[i + 8], n * 2);
      break;
    }
    i += 8 + size;
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return samples;
}

// Share of the signal's power at `hz` (Goertzel over the whole signal).
double ToneShare(const std::vector<int16_t> &s, double hz, double rate = 8000) {
  const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
  double q1 = 0, q2 = 0, energy = 0;
  for (int16_t v : s) {
    double q0 = coeff * q1 - q2 + v;
    q2 = q1;
    q1 = q0;
    energy += static_cast<double>(v) * v;
  }
  double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  return energy > 0 ? 2 * power / (energy * static_cast<double>(s.size())) : 0;
}

double Rms(const std::vector<int16_t> &s) {
  double e = 0;
  for (int16_t v : s) e += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(e / static_cast<double>(s.size()));
}

// The samples from the first to the last one above the threshold: the tone without the device's
// silence before and after it.
std::vector<int16_t> Tone(const std::vector<int16_t> &s, int threshold = 300) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  return first < s.size() ? std::vector<int16_t>(s.begin() + first, s.begin() + last + 1) : std::vector<int16_t>{};
}
size_t Sounding(const std::vector<int16_t> &s) { return Tone(s).size(); }

TEST(MediaAudioWave, ToneMuteVolumeAndSoundSpeed) {
  const struct {
    const char *fixture;
    double shorter;  // expected share of the length lost with sound speed
  } cases[] = {{"cam_h264_g711.ts", 1.0 / 20}, {"cam_mpeg4_mp3.ts", 1.0 / 32}};
  for (const auto &c : cases) {
    auto plain = PlayToWave(c.fixture, Twist::kNone);
    ASSERT_GT(plain.size(), 4000u) << c.fixture;
    EXPECT_GT(ToneShare(Tone(plain), 440), 0.9) << c.fixture << ": the 440 Hz tone is what plays";
    EXPECT_LT(ToneShare(Tone(plain), 1000), 0.05) << c.fixture;
    EXPECT_GT(Rms(plain), 500) << c.fixture;

    EXPECT_LT(Rms(PlayToWave(c.fixture, Twist::kMute)), 1.0) << c.fixture << ": muted channel";
    EXPECT_LT(Rms(PlayToWave(c.fixture, Twist::kVolumeZero)), 1.0) << c.fixture << ": volume 0";

    auto fast = PlayToWave(c.fixture, Twist::kSoundSpeed);
    double ratio = static_cast<double>(Sounding(fast)) / static_cast<double>(Sounding(plain));
    EXPECT_NEAR(ratio, 1 - c.shorter, 0.01) << c.fixture << ": sound speed plays shorter";
    // The same tone, raised by the samples left out.
    EXPECT_GT(ToneShare(Tone(fast), 440 / (1 - c.shorter)), 0.6) << c.fixture << ": the tone, played faster";
  }
}

}  // namespace
