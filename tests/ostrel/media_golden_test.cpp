// Golden checks against ffmpeg: streams made by ffmpeg in the cameras' layout go through the
// demultiplexer, the frame store and the decoders, and ffprobe / ffmpeg are the oracle for the
// rows, the frame bytes, the store file, the pictures and the sound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_decoder.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

// Runs a shell command and returns its standard output; fails the test on a non-zero exit.
Bytes Shell(const std::string &cmd) {
  Bytes out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

std::string Text(const Bytes &b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

struct Variant {
  const char *name;
  const char *video;  // ffmpeg video encoder options
  const char *audio;  // ffmpeg audio encoder options and source rate
  int audioRate;
  const char *size;
  const char *seconds;
  bool h264;
  bool g711;
};

// The base variant is the cameras' layout: program map on 0xFFF, G.711 as private stream 0xBD
// with 800 bytes per PES, video PES lengths written, time starting at 1.4 s.
const Variant kVariants[] = {
    {"h264_g711", "-c:v libx264 -bf 0 -x264-params keyint=30:min-keyint=30:scenecut=0 -bsf:v filter_units=remove_types=6",
     "-c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800", 8000, "640x360", "3", true, true},
    {"mpeg4_mp2", "-c:v mpeg4 -g 30 -bf 0", "-c:a mp2 -b:a 64k -ar 32000 -ac 1", 32000, "640x360", "3", false, false},
    {"h264_1080p", "-c:v libx264 -bf 0 -x264-params keyint=30:min-keyint=30:scenecut=0 -bsf:v filter_units=remove_types=6",
     "-c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800", 8000, "1920x1080", "2", true, true},
    {"h264_mp2", "-c:v libx264 -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0",
     "-c:a mp2 -b:a 64k -ar 32000 -ac 1", 32000, "352x288", "2", true, false},
    {"mpeg4_mp3", "-c:v mpeg4 -g 15 -bf 0 -s 320x240", "-c:a libmp3lame -b:a 32k -ar 32000 -ac 1", 32000, "320x240", "2",
     false, false},
};

bool IsMp3(const Variant &v) { return std::string(v.audio).find("mp3") != std::string::npos; }

class MediaGolden : public ::testing::TestWithParam<Variant> {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ostrel-media-golden-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() { Shell("rm -rf '" + dir_ + "'"); }

  void SetUp() override {
    const Variant &v = GetParam();
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << v.size << ":rate=15 -f lavfi -i sine=frequency=440:sample_rate="
        << v.audioRate << " -t " << v.seconds << " -map 0:v -map 1:a " << v.video << " " << v.audio
        << " -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 ";
    // Every test runs in a process of its own; the streams are made once and shared through a
    // cache named after the exact command (written aside, then renamed into place).
    const std::string cache = "/tmp/ostrel-media-golden-cache";
    mkdir(cache.c_str(), 0700);
    ts_ = cache + "/" + v.name + "-" + std::to_string(std::hash<std::string>{}(cmd.str())) + ".ts";
    if (access(ts_.c_str(), R_OK) != 0) {
      std::string part = dir_ + "/" + v.name + ".ts";
      Shell(cmd.str() + "'" + part + "'");
      Shell("mv -f '" + part + "' '" + ts_ + "'");
    }
    std::ifstream in(ts_, std::ios::binary);
    stream_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(stream_.size(), 188u * 100);
  }

  // Rows of the whole file, fed as the receive thread would (1,316-byte datagrams).
  MemorySink &Demux(TestChannel &ch) {
    for (size_t off = 0; off < stream_.size(); off += 1316)
      GoTSParser(ch.state, stream_.data() + off, std::min<size_t>(1316, stream_.size() - off));
    finishStream(ch.state);
    return ch.sink;
  }

  static std::string dir_;
  std::string ts_;
  Bytes stream_;
};
std::string MediaGolden::dir_;

TEST_P(MediaGolden, RowsAgreeWithFfprobe) {
  TestChannel ch;
  MemorySink &sink = Demux(ch);
  auto video = sink.video();
  auto audio = sink.audio();
  std::vector<std::vector<std::string>> probe[2];
  for (const auto &line : Lines(Text(Shell("ffprobe -v error -show_entries packet=stream_index,pts,size,flags -of csv=p=0 '" + ts_ + "'")))) {
    auto f = Split(line, ',');
    ASSERT_GE(f.size(), 4u) << line;
    probe[std::stoi(f[0])].push_back(f);
  }
  ASSERT_EQ(video.size(), probe[0].size());
  ASSERT_EQ(audio.size(), probe[1].size());
  for (size_t i = 0; i < video.size(); ++i) {
    const auto &p = probe[0][i];
    EXPECT_EQ(video[i].frame.size(), std::stoul(p[2])) << "video " << i;
    EXPECT_EQ(video[i].isKey, p[3][0] == 'K') << "video " << i;
    EXPECT_EQ(video[i].ptsMs(), std::stoll(p[1]) / 90) << "video " << i;
  }
  for (size_t i = 0; i < audio.size(); ++i) {
    const auto &p = probe[1][i];
    EXPECT_EQ(audio[i].frame.size(), std::stoul(p[2])) << "audio " << i;
    EXPECT_EQ(audio[i].ptsMs(), std::stoll(p[1]) / 90) << "audio " << i;
  }
  EXPECT_EQ(ch.state.stream.isH264Stream.load(), GetParam().h264);
  EXPECT_EQ(ch.state.stream.isG711mu.load(), GetParam().g711);
}

TEST_P(MediaGolden, BlobsAreTheElementaryStreams) {
  TestChannel ch;
  MemorySink &sink = Demux(ch);
  Bytes video, audio;
  for (const auto &r : sink.video()) video.insert(video.end(), r.frame.begin(), r.frame.end());
  for (const auto &r : sink.audio()) audio.insert(audio.end(), r.frame.begin(), r.frame.end());
  const Variant &v = GetParam();
  Bytes want_video = Shell("ffmpeg -v error -i '" + ts_ + "' -map 0:v -c copy -f " + (v.h264 ? "h264" : "m4v") + " -");
  Bytes want_audio = Shell("ffmpeg -v error -i '" + ts_ + "' -map 0:1 -c copy -f " + (v.g711 || IsMp3(v) ? "data" : "mp2") + " -");
  EXPECT_TRUE(video == want_video) << "video " << video.size() << " vs " << want_video.size();
  EXPECT_TRUE(audio == want_audio) << "audio " << audio.size() << " vs " << want_audio.size();
}

TEST_P(MediaGolden, StoreFileIsSoundAndCarriesTheInfoRow) {
  const std::string path = dir_ + "/" + GetParam().name + "-store.sdb";
  FrameStore store;
  ASSERT_TRUE(store.openLive(path));
  ChannelState state(2);
  state.database = &store;
  state.gRecordingFlag = 1;
  for (size_t off = 0; off < stream_.size(); off += 1316)
    GoTSParser(state, stream_.data() + off, std::min<size_t>(1316, stream_.size() - off));
  finishStream(state);
  store.close();

  auto columns = Lines(Text(Shell("sqlite3 '" + path + "' 'PRAGMA table_info(ESFrame)'")));
  const char *names[] = {"ID", "IsKey", "IsVideo", "ptss", "ptsms", "framelen", "refID", "frame"};
  ASSERT_EQ(columns.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    auto f = Split(columns[i], '|');
    EXPECT_EQ(f[0], std::to_string(i));
    EXPECT_EQ(f[1], names[i]);
  }
  EXPECT_EQ(Text(Shell("sqlite3 '" + path + "' 'PRAGMA integrity_check'")), "ok\n");
  auto info = Lines(Text(Shell("sqlite3 '" + path + "' 'select * from Info'")));
  ASSERT_EQ(info.size(), 1u);
  auto stream = Split(Lines(Text(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 '" + ts_ + "'")))[0], ',');
  EXPECT_EQ(info[0], stream[1] + "|" + stream[2] + "|1|" + (stream[0] == "h264" ? "1" : "0"));
  auto framelen = Text(Shell("sqlite3 '" + path + "' 'select count(*) from ESFrame where framelen != length(frame)'"));
  EXPECT_EQ(framelen, "0\n");

  FrameStore readback;
  ASSERT_TRUE(readback.openRecording(path));
  InfoRow row;
  ASSERT_TRUE(readback.readInfo(row));
  EXPECT_EQ(row.isH264, GetParam().h264 ? 1 : 0);
  EXPECT_FALSE(readback.trimBefore(1000)) << "a played recording is never trimmed";
}

// The MD5 of a picture's R, G, B bytes, the form ffmpeg's rgb24 framemd5 hashes. The decoder's
// buffers hold four bytes a pixel (R, G, B and an opaque A, the texture's layout), so the A bytes
// are left out and the colours are still compared byte for byte with ffmpeg's.
std::string Md5(const uint8_t *data, size_t lineSize, size_t width, size_t rows) {
  AVMD5 *md5 = av_md5_alloc();
  av_md5_init(md5);
  std::vector<uint8_t> rgb(width * 3);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t *row = data + y * lineSize;
    for (size_t x = 0; x < width; ++x) {
      rgb[x * 3 + 0] = row[x * VideoDecoder::kPixelBytes + 0];
      rgb[x * 3 + 1] = row[x * VideoDecoder::kPixelBytes + 1];
      rgb[x * 3 + 2] = row[x * VideoDecoder::kPixelBytes + 2];
    }
    av_md5_update(md5, rgb.data(), rgb.size());
  }
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

// ffmpeg's MD5 of each picture's R, G, B bytes, in order.
std::vector<std::string> FfmpegPictureMd5s(const std::string &ts) {
  std::vector<std::string> want;
  for (const auto &line : Lines(Text(Shell("ffmpeg -v error -i '" + ts + "' -map 0:v -sws_flags bicubic -pix_fmt rgb24 -f framemd5 -")))) {
    if (line[0] == '#') continue;
    want.push_back(Split(line, ',').back());
  }
  return want;
}

TEST_P(MediaGolden, PicturesMatchFfmpegFramemd5) {
  TestChannel ch;
  MemorySink &sink = Demux(ch);
  const std::vector<std::string> want = FfmpegPictureMd5s(ts_);
  VideoDecoder decoder;
  ASSERT_TRUE(decoder.open());
  std::vector<std::string> got;
  for (const auto &r : sink.video()) {
    DecodeResult d = decoder.decode(r.frame.data(), r.frame.size(), GetParam().h264);
    ASSERT_NE(d, DecodeResult::kError);
    if (d != DecodeResult::kPicture) continue;
    ASSERT_TRUE(decoder.do_yuv2rgb());
    got.push_back(Md5(decoder.pictureBuffer(), decoder.lineSize(), decoder.pictureWidth(), decoder.pictureHeight()));
  }
  EXPECT_EQ(got, want);
  // The display buffer holds the same picture, centred.
  const size_t right = decoder.imageMoveRight(), down = decoder.imageMoveDown();
  EXPECT_EQ(Md5(decoder.displayBuffer() + down * decoder.lineSize() + right, decoder.lineSize(),
                decoder.pictureWidth(), decoder.pictureHeight()),
            want.back());
}

// The kept road as a playing view takes it: ticks of one to three pictures, the last of each
// kept and published. The picture shown is ffmpeg's, and it stays as it is while the next tick's
// pictures are decoded: the decoder's buffers come and go meanwhile, and one handed out again
// while it is still shown would change it.
TEST_P(MediaGolden, KeptPicturesStayWholeWhileTheDecoderRunsAhead) {
  TestChannel ch;
  MemorySink &sink = Demux(ch);
  const std::vector<std::string> want = FfmpegPictureMd5s(ts_);
  VideoDecoder decoder;
  ASSERT_TRUE(decoder.open());
  auto shownMd5 = [&decoder] {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    return decoder.shownRgba(rgba, w, h) ? Md5(rgba.data(), size_t{w} * 4, w, h) : std::string();
  };
  const auto &rows = sink.video();
  size_t pictures = 0, next = 0;
  std::string shown;
  for (int tick = 0; next < rows.size(); ++tick) {
    bool decoded = false;
    for (int k = 0; k <= tick % 3 && next < rows.size(); ++k, ++next) {
      const DecodeResult d = decoder.decode(rows[next].frame.data(), rows[next].frame.size(), GetParam().h264);
      ASSERT_NE(d, DecodeResult::kError);
      if (d == DecodeResult::kPicture) {
        ++pictures;
        decoded = true;
      }
    }
    ASSERT_EQ(shownMd5(), shown) << "the picture shown changed while tick " << tick << " decoded";
    if (!decoded) continue;
    ASSERT_TRUE(decoder.keepPicture());
    decoder.publishPicture();
    shown = shownMd5();
    ASSERT_LE(pictures, want.size());
    ASSERT_EQ(shown, want[pictures - 1]) << "picture " << pictures;
  }
  EXPECT_EQ(pictures, want.size());
}

std::vector<int16_t> Samples(const Bytes &b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

TEST_P(MediaGolden, SoundMatchesFfmpegDecode) {
  TestChannel ch;
  MemorySink &sink = Demux(ch);
  const Variant &v = GetParam();
  // ffmpeg reads the cameras' private G.711 stream as data, so its bytes are decoded as raw
  // mu-law; MPEG audio goes through the same fixed-point decoder the viewer uses.
  std::string blob = dir_ + "/" + v.name + ".audio";
  Shell("ffmpeg -v error -y -i '" + ts_ + "' -map 0:1 -c copy -f " + (v.g711 || IsMp3(v) ? "data" : "mp2") + " '" + blob + "'");
  auto want = Samples(Shell(std::string("ffmpeg -v error ") + (v.g711 ? "-f mulaw -ar 8000 -ac 1" : "-c:a mp3") +
                          " -i '" + blob + "' -f s16le -c:a pcm_s16le -"));
  AudioDecoder decoder;
  ASSERT_TRUE(decoder.open());
  for (bool speed : {false, true}) {
    decoder.flush();  // MPEG audio carries filter state from frame to frame
    std::vector<int16_t> got, expected, pcm;
    size_t pos = 0;
    for (const auto &r : sink.audio()) {
      int rate = decoder.decode(r.frame.data(), r.frame.size(), v.g711, speed, pcm);
      ASSERT_EQ(rate, v.audioRate);
      got.insert(got.end(), pcm.begin(), pcm.end());
      // The same frame's samples from ffmpeg, with every 20th (32nd) left out in sound speed.
      const size_t n = v.g711 ? r.frame.size() : 1152;
      const size_t block = v.g711 ? 20 : 32;
      for (size_t i = 0; i < n && pos + i < want.size(); ++i)
        if (!speed || i % block != block - 1) expected.push_back(want[pos + i]);
      pos += n;
    }
    EXPECT_EQ(pos, want.size());
    EXPECT_TRUE(got == expected) << (speed ? "sound speed " : "") << got.size() << " vs " << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MediaGolden, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
