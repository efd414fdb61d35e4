// AVI export: the header template byte for byte, the writer's chunks, pads and index, and whole
// exports of 60-second recordings checked with ffprobe / ffmpeg and by walking the RIFF tree.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "browse/avi_export.h"
#include "browse/avi_reader.h"
#include "browse/avi_writer.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace ostrel::browse;
using media_test::Bytes;

namespace {

// Reads a little-endian 32-bit value, the byte order RIFF uses for every size and field: bytes 10
// 00 00 00 at off give 16. The caller keeps off + 3 inside b.
uint32_t Get32(const Bytes &b, size_t off) {
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 | static_cast<uint32_t>(b[off + 2]) << 16 |
         static_cast<uint32_t>(b[off + 3]) << 24;
}
// Little-endian 16-bit read, for the WORD fields of the stream and wave headers.
uint16_t Get16(const Bytes &b, size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }
// Takes the four bytes at off as a string, so chunk and list ids such as "RIFF" or "00dc" compare
// directly.
std::string IdAt(const Bytes &b, size_t off) { return std::string(reinterpret_cast<const char *>(&b[off]), 4); }

// Reads the whole file as bytes. A missing file gives an empty vector, not a failure.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command and returns its standard output. With rcOut the caller judges the exit
// status. Without it, a nonzero status fails the current test but what was read is still returned.
std::string Shell(const std::string &cmd, int *rcOut = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the wait status, so a nonzero value covers both a failing exit code and a command
  // that was killed.
  int rc = pclose(p);
  if (rcOut != nullptr)
    *rcOut = rc;
  else
    EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// Splits on newlines and drops empty lines, so the newline that ends a command's output adds no
// empty last entry.
std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// key=value lines of ffprobe's default output, per section.
std::vector<std::map<std::string, std::string>> Sections(const std::string &text, const std::string &name) {
  std::vector<std::map<std::string, std::string>> out;
  // Tracks whether the loop is between "[name]" and "[/name]". Lines outside such a section, or
  // without '=', are ignored, and each repeated section gets its own map in output order.
  bool in = false;
  for (const auto &line : Lines(text)) {
    if (line == "[" + name + "]") {
      out.emplace_back();
      in = true;
    } else if (line == "[/" + name + "]") {
      in = false;
    } else if (in) {
      // Splits at the first '=' only, so a value that itself holds '=' is kept whole.
      size_t eq = line.find('=');
      if (eq != std::string::npos) out.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

// Creates a fresh folder under /tmp and removes it, with everything in it, when the object goes
// out of scope. Files one test leaves behind therefore never reach another.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ostrel-browse-avi-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { Shell("rm -rf '" + path_ + "'"); }
  const std::string &path() const { return path_; }
  // Lists the names in the folder other than "." and "..", in readdir order. Tests either compare
  // the result to a single name or sort it first.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    DIR *d = opendir(path_.c_str());
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
    return out;
  }

 private:
  std::string path_;
};

// ---- Header template ----

struct IdAtOffset {
  // Byte offset from the start of the file at which id must stand.
  size_t offset;
  const char *id;
};

// Ids of the header with a sound stream, in this order: the RIFF and hdrl lists, the two strl
// lists, JUNK padding, the INFO list, and last the movi list. The movi id is the last thing before
// the first chunk.
const IdAtOffset kAudioIds[] = {
    {0, "RIFF"},    {8, "AVI "},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},   {88, "LIST"},   {96, "strl"},
    {100, "strh"},  {108, "vids"},  {112, "MP42"},  {164, "strf"},  {188, "MP42"},  {212, "JUNK"},  {4336, "vprp"},
    {4412, "LIST"}, {4420, "strl"}, {4424, "strh"}, {4432, "auds"}, {4488, "strf"}, {4536, "JUNK"}, {8660, "JUNK"},
    {8928, "LIST"}, {8936, "INFO"}, {8940, "ISFT"}, {8960, "JUNK"}, {9984, "LIST"}, {9992, "movi"},
};
// The same header without sound. JUNK takes the place of the second strl list, and everything
// after it moves forward.
const IdAtOffset kNoAudioIds[] = {
    {0, "RIFF"},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},   {88, "LIST"},   {100, "strh"}, {164, "strf"},
    {212, "JUNK"},  {4336, "vprp"}, {4412, "JUNK"}, {4680, "LIST"}, {4688, "INFO"}, {4692, "ISFT"}, {4712, "JUNK"},
    {5736, "LIST"}, {5744, "movi"},
};

TEST(BrowseAviHeader, IdsSitAtTheirOffsets) {
  // 640x360, 900 frames at 15 frames/s, MPEG sound with a length of 2160.
  AviHeaderParams p{640, 360, 900, 15, AviAudio::kMpeg, 2160};
  Bytes b(kAviHeaderSizeAudio);
  ASSERT_TRUE(fillAviHeader(b.data(), b.size(), p));
  for (const auto &e : kAudioIds) EXPECT_EQ(IdAt(b, e.offset), e.id) << e.offset;
  // A list's size counts from after its own size field. The hdrl at 12 with size 8908 ends at 12 +
  // 8 + 8908 = 8928, where INFO starts. The strl at 88 with size 4316 ends at 4412, where the
  // sound strl starts, and that one ends at 4412 + 8 + 4240 = 8660.
  EXPECT_EQ(Get32(b, 16), 8908u);
  EXPECT_EQ(Get32(b, 92), 4316u);
  EXPECT_EQ(Get32(b, 4416), 4240u);
  // The software tag in the ISFT chunk is NUL-terminated, so it is read as a C string up to the
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[8948])), "Lavf52.39.0");

  p.audio = AviAudio::kNone;
  Bytes n(kAviHeaderSizeNoAudio);
  ASSERT_TRUE(fillAviHeader(n.data(), n.size(), p));
  for (const auto &e : kNoAudioIds) EXPECT_EQ(IdAt(n, e.offset), e.id) << e.offset;
  EXPECT_EQ(Get32(n, 16), 4660u);
  // The stream count at 56 is 1 here, against 2 with sound (checked by the next test).
  EXPECT_EQ(Get32(n, 56), 1u);
  // Both templates share everything up to the end of the video stream list.
  EXPECT_TRUE(std::equal(n.begin() + 20, n.begin() + 4412, b.begin() + 20) == false);  // hdrl size and streams differ
  // Blanking the hdrl size at 16 and the stream count at 56 must leave both headers identical up
  // to 4412, the end of the video strl list.
  Bytes a2 = b, n2 = n;
  std::memset(&a2[16], 0, 4);
  std::memset(&n2[16], 0, 4);
  std::memset(&a2[56], 0, 4);
  std::memset(&n2[56], 0, 4);
  EXPECT_TRUE(std::equal(n2.begin(), n2.begin() + 4412, a2.begin()));
}

TEST(BrowseAviHeader, FieldsForSixtySecondsAtFifteen) {
  AviHeaderParams p{640, 360, 900, 15, AviAudio::kMpeg, 2160};
  Bytes b(kAviHeaderSizeAudio);
  ASSERT_TRUE(fillAviHeader(b.data(), b.size(), p));
  // Main and video header fields for 900 pictures at 15 frames/s. The aspect 16:9 checked below is
  // 640:360 with their common divisor 40 taken out.
  EXPECT_EQ(Get32(b, 32), 66000u);
  EXPECT_EQ(Get32(b, 44), 2320u);
  EXPECT_EQ(Get32(b, 48), 900u);
  EXPECT_EQ(Get32(b, 56), 2u);
  EXPECT_EQ(Get32(b, 64), 640u);
  EXPECT_EQ(Get32(b, 68), 360u);
  EXPECT_EQ(Get32(b, 128), 1u);
  EXPECT_EQ(Get32(b, 132), 15u);
  EXPECT_EQ(Get32(b, 140), 900u);
  EXPECT_EQ(Get32(b, 148), 0xFFFFFFFFu);
  EXPECT_EQ(Get16(b, 186), 24u);
  // The 24 bits per pixel at 186 and 640 * 360 * 3 = 691200 at 192 both describe 3-byte pixels.
  EXPECT_EQ(Get32(b, 192), 640u * 360 * 3);
  EXPECT_EQ(Get32(b, 4364), (16u << 16) | 9u) << "aspect is the picture's own";
  // Rate 250 over scale 9 is 32000 samples/s divided by 1152 samples per MPEG frame, both reduced
  // by 128, so each sound chunk counts as one frame. 0x50 is the WAVE tag for MPEG audio.
  EXPECT_EQ(Get32(b, 4452), 9u);
  EXPECT_EQ(Get32(b, 4456), 250u);
  EXPECT_EQ(Get32(b, 4464), 2160u);
  EXPECT_EQ(Get16(b, 4496), 0x50u);
  EXPECT_EQ(Get32(b, 4500), 32000u);
  EXPECT_EQ(Get16(b, 4508), 1152u);

  // Refilling the same buffer with mu-law sound must overwrite every sound field. Each table entry
  // gives an offset, the expected value and its width in bytes.
  p.audio = AviAudio::kMulaw;
  p.audioLength = 480000;
  ASSERT_TRUE(fillAviHeader(b.data(), b.size(), p));
  const struct {
    size_t off;
    uint32_t want;
    int bytes;
  } mulaw[] = {{4452, 1, 4}, {4456, 8000, 4}, {4464, 480000, 4}, {4476, 1, 4}, {4496, 7, 2},
               {4498, 1, 2}, {4500, 8000, 4}, {4504, 8000, 4},   {4508, 1, 2},  {4510, 8, 2}};
  // Tag 7 is the WAVE mu-law tag. With 8000/1 and 1-byte blocks the length counts bytes: 480000 is
  // 60 s at 8000.
  for (const auto &c : mulaw) EXPECT_EQ(c.bytes == 4 ? Get32(b, c.off) : Get16(b, c.off), c.want) << c.off;
}

TEST(BrowseAviHeader, RefusesShortBufferAndZeroRate) {
  // A zero frame rate is refused even with a large enough buffer. Then a buffer one byte short of
  // the sound header size is refused, and the exact size is accepted.
  AviHeaderParams p{320, 240, 10, 0, AviAudio::kNone, 0};
  Bytes b(kAviHeaderSizeAudio);
  EXPECT_FALSE(fillAviHeader(b.data(), b.size(), p));
  p.fps = 15;
  p.audio = AviAudio::kMpeg;
  EXPECT_FALSE(fillAviHeader(b.data(), kAviHeaderSizeAudio - 1, p));
  EXPECT_TRUE(fillAviHeader(b.data(), kAviHeaderSizeAudio, p));
}

TEST(BrowseAviHeader, FrameRateFromFirstAndLastTimes) {
  // Each case gives a frame count, first and last times, and the expected whole rate. Read as
  // milliseconds, 31 frames over 1000 give 30 intervals per second. A single frame, equal times,
  // reversed times or a span too long for even one frame per second all give 1. 1000 frames within
  // 1 unit give 240.
  const struct {
    uint32_t frames;
    int64_t first, last;
    uint32_t want;
  } cases[] = {
      {900, 1400, 1400 + 59933, 15}, {900, 0, 60000, 15}, {1, 500, 500, 1},   {2, 0, 0, 1},
      {10, 100, 50, 1},              {31, 0, 1000, 30},   {2, 0, 5000, 1},    {1000, 0, 1, 240},
  };
  for (const auto &c : cases) EXPECT_EQ(ExportFrameRate(c.frames, c.first, c.last), c.want) << c.frames << " " << c.last;
}

// ---- Writer ----

TEST(BrowseAviWriter, ChunksPadsAndIndex) {
  TempDir dir;
  const std::string target = dir.path() + "/out.avi";
  AviWriter w;
  // Opens at 320x240 and 15 frames/s with an MPEG sound stream. The chunks are written in call
  // order.
  ASSERT_TRUE(w.open(target, {320, 240, 0, 15, AviAudio::kMpeg, 0}));
  const Bytes odd(37, 0xAA), even(40, 0xBB), audio(5, 0xCC);
  ASSERT_TRUE(w.writeVideo(odd.data(), odd.size(), true));
  ASSERT_TRUE(w.writeAudio(audio.data(), audio.size()));
  ASSERT_TRUE(w.writeVideo(even.data(), even.size(), false));
  ASSERT_TRUE(w.finish());
  // After finish only the target remains in the folder, so no working file is left beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.avi"});

  Bytes f = ReadFile(target);
  AviInfo info;
  ASSERT_EQ(AviRead(f.data(), f.size(), info), kAviOk);
  // The RIFF size leaves out the 8 bytes of the RIFF id and its size field.
  EXPECT_EQ(info.riffSize, f.size() - 8);
  EXPECT_EQ(info.totalFrames, 2u);
  ASSERT_EQ(info.stream.size(), 2u);
  EXPECT_EQ(info.stream[0].length, 2u);
  EXPECT_EQ(info.stream[1].length, 1u);
  // The movi offset points at the movi id, 4 bytes before the header ends. Index offsets count
  // from there.
  EXPECT_EQ(info.moviOffset, kAviHeaderSizeAudio - 4);
  // The movi size is its 4-byte id plus, for each chunk, an 8-byte head and data padded to even
  // length: 37 becomes 38, 5 becomes 6, and 40 stays 40.
  EXPECT_EQ(info.moviSize, 4u + (8 + 38) + (8 + 6) + (8 + 40));
  ASSERT_EQ(info.chunks.size(), 3u);
  EXPECT_EQ(f[info.chunks[0].offset + 8 + 37], 0) << "pad byte after an odd chunk";
  ASSERT_EQ(info.index.size(), 3u);
  const struct {
    const char *id;
    uint32_t flags, offset, size;
  } want[] = {{"00dc", 16, 4, 37}, {"01wb", 16, 4 + 46, 5}, {"00dc", 0, 4 + 46 + 14, 40}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.index[i].id, want[i].id);
    EXPECT_EQ(info.index[i].flags, want[i].flags);
    EXPECT_EQ(info.index[i].offset, want[i].offset);
    EXPECT_EQ(info.index[i].size, want[i].size) << "the index holds the size without the pad";
    EXPECT_EQ(IdAt(f, info.moviOffset + info.index[i].offset), want[i].id);
  }
}

TEST(BrowseAviWriter, AbortLeavesTheTargetUntouched) {
  TempDir dir;
  const std::string target = dir.path() + "/keep.avi";
  { std::ofstream(target) << "old"; }
  {
    AviWriter w;
    ASSERT_TRUE(w.open(target, {320, 240, 0, 15, AviAudio::kNone, 0}));
    const Bytes v(100, 1);
    ASSERT_TRUE(w.writeVideo(v.data(), v.size(), true));
    // While writing, the folder holds the old target plus one working file.
    EXPECT_EQ(dir.entries().size(), 2u);
    EXPECT_FALSE(w.writeAudio(v.data(), v.size())) << "no audio stream in this file";
  }
  // Leaving the scope without finish drops the working file and keeps the old content of the
  // target.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.avi"});
  Bytes f = ReadFile(target);
  EXPECT_EQ(std::string(f.begin(), f.end()), "old");
  AviWriter w2;
  ASSERT_TRUE(w2.open(target, {320, 240, 0, 15, AviAudio::kNone, 0}));
  // abort does the same on demand.
  w2.abort();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.avi"});
  // open fails when the target's folder does not exist.
  EXPECT_FALSE(w2.open(dir.path() + "/missing/x.avi", {320, 240, 0, 15, AviAudio::kNone, 0}));
}

TEST(BrowseAviReader, RejectsDamagedFiles) {
  TempDir dir;
  AviWriter w;
  ASSERT_TRUE(w.open(dir.path() + "/a.avi", {320, 240, 0, 15, AviAudio::kNone, 0}));
  const Bytes v(33, 1);
  ASSERT_TRUE(w.writeVideo(v.data(), v.size(), true));
  ASSERT_TRUE(w.finish());
  const Bytes good = ReadFile(dir.path() + "/a.avi");
  AviInfo info;
  ASSERT_EQ(AviRead(good.data(), good.size(), info), kAviOk);

  // Keeps the header plus 10 bytes, so the movi list claims far more than is left.
  Bytes cut(good.begin(), good.begin() + kAviHeaderSizeNoAudio + 10);
  EXPECT_EQ(AviRead(cut.data(), cut.size(), info), kAviTruncated);
  Bytes notRiff = good;
  notRiff[0] = 'X';
  EXPECT_EQ(AviRead(notRiff.data(), notRiff.size(), info), kAviNotRiff);
  Bytes hugeList = good;
  hugeList[92] = 0xFF;  // the strl list claims more than hdrl holds
  hugeList[93] = 0xFF;
  EXPECT_EQ(AviRead(hugeList.data(), hugeList.size(), info), kAviTruncated);
  Bytes badIndex = good;
  // Twenty bytes from the end falls in the idx1 head when the index is the last chunk and holds a
  // single 16-byte entry. The test only requires that the changed file is not read as OK.
  badIndex[good.size() - 16 - 4] = 15;
  EXPECT_NE(AviRead(badIndex.data(), badIndex.size(), info), kAviOk);
  // Eleven bytes cannot hold the RIFF id, size and form type, so the input reads as not RIFF.
  EXPECT_EQ(AviRead(good.data(), 11, info), kAviNotRiff);
}

// ---- Whole exports ----

// What stands where a recording should be and is none (a FIFO would block SQLite's open, a folder
// has nothing to read): the export fails at once and writes nothing.
TEST(BrowseAviExportSource, NotARegularFileFailsAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.sdb").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path() + "/folder.sdb").c_str(), 0700), 0);
  for (const char *source : {"/fifo.sdb", "/folder.sdb"}) {
    SCOPED_TRACE(source);
    // Exports on progress slot 3. Start and end 0 select the whole recording, as in the other
    // tests here.
    const AviExportReport rep = ExportRecordingToAvi(dir.path() + source, dir.path() + "/out.avi", 0, 0, 3);
    EXPECT_FALSE(rep.ok);
    // stopped stays false, because the failure does not come from a stop request.
    EXPECT_FALSE(rep.stopped);
  }
  std::vector<std::string> left = dir.entries();
  std::sort(left.begin(), left.end());
  // Only the two sources remain: no out.avi and no working file.
  EXPECT_EQ(left, (std::vector<std::string>{"fifo.sdb", "folder.sdb"}));
}

// One fixture recording. It holds the ffmpeg video and sound options, the sample rate fed to the
// sine source, and which codecs the checks expect.
struct Recording {
  const char *name;
  const char *video;
  const char *audio;
  int audioRate;
  bool h264;
  bool mulaw;
};

// 60 s at 15 frames/s in the cameras' layout, as the media fixtures are made, only longer.
const Recording kRecordings[] = {
    {"h264_g711", "-c:v libx264 -preset veryfast -bf 0 -x264-params keyint=15:min-keyint=15:scenecut=0 -b:v 150k",
     "-c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800", 8000, true, true},
    {"mpeg4_mp2", "-c:v mpeg4 -g 15 -bf 0 -q:v 12", "-c:a mp2 -b:a 64k -ar 32000 -ac 1", 32000, false, false},
};

class BrowseAviExport : public ::testing::TestWithParam<Recording> {
 protected:
  void SetUp() override {
    const Recording &r = GetParam();
    const std::string cache = "/tmp/ostrel-browse-avi-cache";
    mkdir(cache.c_str(), 0700);
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate="
        << r.audioRate << " -t 60 -map 0:v -map 1:a " << r.video << " " << r.audio
        << " -f mpegts -mpegts_pmt_start_pid 0xfff -mpegts_start_pid 0x100 -omit_video_pes_length 0 "
           "-pes_payload_size 0 ";
    // The cache name carries a hash of the whole ffmpeg command. Changing any option therefore
    // builds a new recording instead of reusing an older one.
    ts_ = cache + "/" + r.name + "-" + std::to_string(std::hash<std::string>{}(cmd.str())) + ".ts";
    store_ = ts_ + ".sdb";
    // Only the store's presence is checked. The mv below moves the store last, so a store in the
    // cache means its .ts was moved there before it.
    if (access(store_.c_str(), R_OK) != 0) {
      // Both files are built in the test's own folder and moved into the shared cache only when
      // complete. An interrupted build leaves nothing partial in the cache.
      const std::string part = dir_.path() + "/rec.ts";
      Shell(cmd.str() + "'" + part + "'");
      Bytes ts = ReadFile(part);
      // Requires at least 1000 TS packets of 188 bytes.
      ASSERT_GT(ts.size(), 188u * 1000);
      FrameStore store;
      const std::string sdbPart = dir_.path() + "/rec.sdb";
      ASSERT_TRUE(store.openLive(sdbPart));
      ChannelState state(2);
      state.database = &store;
      state.gRecordingFlag = 1;
      // Feeds the parser 1316 bytes at a time, seven 188-byte packets, with a shorter last piece.
      // finishStream ends the stream before the store is closed.
      for (size_t off = 0; off < ts.size(); off += 1316)
        GoTSParser(state, ts.data() + off, std::min<size_t>(1316, ts.size() - off));
      finishStream(state);
      store.close();
      Shell("mv -f '" + part + "' '" + ts_ + "' && mv -f '" + sdbPart + "' '" + store_ + "'");
    }
  }

  // Rows from the first key picture on: what an export from the start holds.
  static constexpr const char *kFromKey = "ID >= (select min(ID) from ESFrame where IsKey = 1 and IsVideo = 1)";
  // Counts ESFrame rows that match where, from the first key picture on. sqlite3 prints the bare
  // count, which stoll parses.
  int64_t StoreCount(const std::string &where) {
    return std::stoll(
        Shell("sqlite3 '" + store_ + "' 'select count(*) from ESFrame where " + kFromKey + " and " + where + "'"));
  }
  // Returns one output line per row, in ID order, which is the order in which the export writes
  // chunks.
  std::vector<std::string> StoreColumn(const std::string &what, const std::string &where) {
    return Lines(Shell("sqlite3 '" + store_ + "' 'select " + what + " from ESFrame where " + kFromKey + " and " + where +
                       " order by ID'"));
  }

  TempDir dir_;
  std::string ts_, store_;
};

TEST_P(BrowseAviExport, FfprobeReadsWhatTheRecordingHeld) {
  const Recording &r = GetParam();
  const std::string avi = dir_.path() + "/out.avi";
  // Uses progress slot 3, the same index as the progress value checked below.
  AviExportReport rep = ExportRecordingToAvi(store_, avi, 0, 0, 3);
  ASSERT_TRUE(rep.ok) << rep.message;
  EXPECT_EQ(rep.fps, 15u);
  // 900 pictures: 60 s at 15 frames/s.
  EXPECT_EQ(rep.videoFrames, 900u);
  EXPECT_EQ(gConvertProgressValue_ipad[3].load(), 1.0f);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.avi"});

  auto probe = Shell("ffprobe -v error -show_format -show_streams '" + avi + "'");
  auto fmt = Sections(probe, "FORMAT");
  auto streams = Sections(probe, "STREAM");
  ASSERT_EQ(fmt.size(), 1u);
  EXPECT_EQ(fmt[0]["format_name"], "avi");
  ASSERT_EQ(streams.size(), 2u);
  // Video comes out as MP42 whatever codec the recording held, while sound keeps its own codec.
  EXPECT_EQ(streams[0]["codec_name"], "msmpeg4v2");
  EXPECT_EQ(streams[0]["codec_tag_string"], "MP42");
  EXPECT_EQ(streams[0]["width"], "320");
  EXPECT_EQ(streams[0]["height"], "240");
  EXPECT_EQ(streams[0]["r_frame_rate"], "15/1");
  EXPECT_EQ(streams[0]["nb_frames"], "900");
  EXPECT_EQ(streams[1]["codec_name"], r.mulaw ? "pcm_mulaw" : "mp2");
  EXPECT_EQ(streams[1]["sample_rate"], r.mulaw ? "8000" : "32000");
  EXPECT_EQ(streams[1]["channels"], "1");

  // Decodes the whole file with stderr captured. Any decoding error would appear in the returned
  // text.
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + avi + "' -f null - 2>&1"), "");

  // Packets: sound as stored, a key picture every 12.
  auto packets = Sections(Shell("ffprobe -v error -show_packets '" + avi + "'"), "PACKET");
  std::vector<int64_t> audioSizes;
  int videoIndex = 0;
  for (auto &p : packets) {
    if (p["stream_index"] == "0") {
      // The first character of flags is 'K' on key packets. Keys must fall exactly on pictures 0,
      // 12, 24 and so on.
      EXPECT_EQ(p["flags"][0] == 'K', videoIndex % 12 == 0) << "picture " << videoIndex;
      ++videoIndex;
    } else {
      audioSizes.push_back(std::stoll(p["size"]));
    }
  }
  EXPECT_EQ(videoIndex, 900);
  // Sound is copied as stored. Each sound packet must have the length of its row, in row order.
  auto stored = StoreColumn("length(frame)", "IsVideo = 0");
  ASSERT_EQ(audioSizes.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(audioSizes[i], std::stoll(stored[i])) << "audio " << i;
}

TEST_P(BrowseAviExport, RiffWalkAgreesWithTheIndex) {
  const Recording &r = GetParam();
  const std::string avi = dir_.path() + "/walk.avi";
  // Convert2AVI returns 16 when the export succeeds, here on progress slot 1.
  ASSERT_EQ(Convert2AVI(store_, avi, 0, 0, 1), 16);
  Bytes f = ReadFile(avi);
  AviInfo info;
  ASSERT_EQ(AviRead(f.data(), f.size(), info), kAviOk);
  EXPECT_EQ(info.riffSize, f.size() - 8);
  // 66000 microseconds per frame. The aspect 4:3 is 320:240 with 80 taken out.
  EXPECT_EQ(info.microsPerFrame, 66000u);
  EXPECT_EQ(info.totalFrames, 900u);
  ASSERT_EQ(info.stream.size(), 2u);
  EXPECT_EQ(info.stream[0].rate, 15u);
  EXPECT_EQ(info.stream[0].scale, 1u);
  EXPECT_EQ(info.stream[0].aspect, (4u << 16) | 3u);
  const int64_t audioRows = StoreCount("IsVideo = 0");
  // Mu-law samples are one byte, so the stream length is the sum of the sound bytes over all rows.
  // For MPEG it is one frame per row, so the length is the row count.
  if (r.mulaw) {
    EXPECT_EQ(info.stream[1].formatTag, 7u);
    EXPECT_EQ(info.stream[1].rate, 8000u);
    EXPECT_EQ(info.stream[1].sampleSize, 1u);
    EXPECT_EQ(info.stream[1].length, std::stoull(StoreColumn("sum(length(frame))", "IsVideo = 0").at(0)));
  } else {
    EXPECT_EQ(info.stream[1].formatTag, 0x50u);
    EXPECT_EQ(info.stream[1].rate, 250u);
    EXPECT_EQ(info.stream[1].scale, 9u);
    EXPECT_EQ(info.stream[1].length, static_cast<uint32_t>(audioRows));
  }
  // movi: its size covers every chunk; the chunks are in row order, as many as rows.
  uint64_t moviEnd = info.moviOffset + info.moviSize;
  // The index chunk must start right where the movi list ends.
  EXPECT_EQ(IdAt(f, moviEnd), "idx1");
  ASSERT_EQ(info.chunks.size(), static_cast<size_t>(900 + audioRows));
  ASSERT_EQ(info.index.size(), info.chunks.size());
  // Fetches IsVideo for every row; the condition "1" selects all rows from the first key picture
  // on.
  auto order = StoreColumn("IsVideo", "1");
  ASSERT_EQ(order.size(), info.chunks.size());
  for (size_t i = 0; i < info.chunks.size(); ++i) {
    const auto &c = info.chunks[i];
    const auto &e = info.index[i];
    ASSERT_EQ(c.id, order[i] == "1" ? "00dc" : "01wb") << i;
    ASSERT_EQ(e.id, c.id) << i;
    // Index offsets are relative to the movi id, so adding moviOffset must land on the chunk's own
    // head.
    ASSERT_EQ(info.moviOffset + e.offset, c.offset) << i;
    ASSERT_EQ(e.size, c.size) << i;
    // An odd-sized chunk is followed by one zero pad byte that its size does not count.
    if (c.size & 1) {
      ASSERT_EQ(f[c.offset + 8 + c.size], 0) << i;
    }
  }
}

TEST_P(BrowseAviExport, ReexportOverALongerFileLeavesOnlyTheNewOne) {
  const std::string avi = dir_.path() + "/again.avi";
  // Makes the full export first, so the shorter export below writes over a longer file.
  ASSERT_EQ(Convert2AVI(store_, avi, 0, 0, 2), 16);
  const size_t full = ReadFile(avi).size();
  // Up to second 20 of the recording's own clock (which starts at 1.4 s).
  AviExportReport rep = ExportRecordingToAvi(store_, avi, 0, 20, 2);
  ASSERT_TRUE(rep.ok) << rep.message;
  Bytes f = ReadFile(avi);
  // A smaller file, a RIFF size that matches it and a single folder entry together show that
  // nothing of the longer file is left.
  EXPECT_LT(f.size(), full);
  AviInfo info;
  ASSERT_EQ(AviRead(f.data(), f.size(), info), kAviOk);
  EXPECT_EQ(info.riffSize, f.size() - 8);
  // Only pictures up to ptss 20 are counted.
  EXPECT_EQ(info.totalFrames, static_cast<uint32_t>(StoreCount("IsVideo = 1 and ptss <= 20")));
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"again.avi"});
}

TEST_P(BrowseAviExport, StopFlagLeavesNoFile) {
  const std::string avi = dir_.path() + "/stopped.avi";
  // done ends the helper's wait if the export returns before reaching 20 %, so join cannot hang.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done && gConvertProgressValue_ipad[5].load() < 0.2f) std::this_thread::yield();
    gStopConvertFlag_ipad[5] = 1;
  });
  AviExportReport rep = ExportRecordingToAvi(store_, avi, 0, 0, 5);
  done = true;
  stopper.join();
  EXPECT_FALSE(rep.ok);
  EXPECT_TRUE(rep.stopped);
  // A stopped export leaves neither the target nor a working file.
  EXPECT_TRUE(dir_.entries().empty());
  EXPECT_EQ(Convert2AVI(store_, avi, 0, 0, 5), 16) << "the next conversion clears the flag";
}

TEST_P(BrowseAviExport, StreamPropertiesMatchFfmpegsOwnConversion) {
  const std::string avi = dir_.path() + "/ours.avi", ref = dir_.path() + "/ref.avi";
  ASSERT_EQ(Convert2AVI(store_, avi, 0, 0, 4), 16);
  // The reference is ffmpeg's own conversion of the .ts to the same video codec, with a key every
  // 12 pictures and sound copied.
  Shell("ffmpeg -nostdin -v error -y -i '" + ts_ + "' -c:v msmpeg4v2 -b:v 1M -g 12 -c:a copy '" + ref + "'");
  auto ours = Sections(Shell("ffprobe -v error -show_streams '" + avi + "'"), "STREAM");
  auto theirs = Sections(Shell("ffprobe -v error -show_streams '" + ref + "'"), "STREAM");
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_GE(theirs.size(), 1u);
  // Compares only these stream properties, not sizes or bit rates.
  for (const char *key : {"codec_name", "codec_tag_string", "width", "height", "pix_fmt", "r_frame_rate"})
    EXPECT_EQ(ours[0][key], theirs[0][key]) << key;
  // ffmpeg starts at the stream's first picture, we at its first key picture; both run to the end.
  EXPECT_EQ(std::stoi(ours[0]["nb_frames"]), StoreCount("IsVideo = 1"));
  EXPECT_EQ(std::stoi(theirs[0]["nb_frames"]), std::stoi(Shell("sqlite3 '" + store_ + "' 'select count(*) from ESFrame where IsVideo = 1'")));
  // ffmpeg's own demultiplexer does not name the cameras' private G.711 stream, so it copies no
  // sound from it; the MPEG sound it copies as we do.
  if (!GetParam().mulaw) {
    ASSERT_EQ(theirs.size(), 2u);
    for (const char *key : {"codec_name", "sample_rate", "channels"}) EXPECT_EQ(ours[1][key], theirs[1][key]) << key;
  }
}

// Names each instance after its recording, for example h264_g711.
INSTANTIATE_TEST_SUITE_P(Recordings, BrowseAviExport, ::testing::ValuesIn(kRecordings),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Stores that are not recordings ----

TEST(BrowseAviExportBadStores, FailWithAMessageAndLeaveNoFile) {
  // Six inputs that give no recording: a template with no rows, a zero-length file, two templates
  // each given one row through the sqlite3 command line, a text file, and a path that does not
  // exist.
  TempDir dir;
  const std::string empty = dir.path() + "/empty.sdb", zero = dir.path() + "/zero.sdb",
                    shortBlob = dir.path() + "/short.sdb", noKey = dir.path() + "/nokey.sdb";
  { std::ofstream(zero).flush(); }
  ASSERT_TRUE(FrameStore::writeTemplate(empty));
  for (const auto &p : {shortBlob, noKey}) ASSERT_TRUE(FrameStore::writeTemplate(p));
  Shell("sqlite3 '" + noKey + "' \"insert into ESFrame values(1,0,1,1,0,3,0,x'000001')\"");
  Shell("sqlite3 '" + shortBlob + "' \"insert into ESFrame values(1,1,1,1,0,300,0,x'00000001')\"");
  const std::string text = dir.path() + "/text.sdb";
  { std::ofstream(text) << "not a database at all"; }
  for (const auto &p : {empty, zero, shortBlob, noKey, text, dir.path() + "/missing.sdb"}) {
    AviExportReport rep = ExportRecordingToAvi(p, dir.path() + "/x.avi", 0, 0, 0);
    EXPECT_FALSE(rep.ok) << p;
    EXPECT_FALSE(rep.message.empty()) << p;
  }
  auto left = dir.entries();
  EXPECT_EQ(std::count(left.begin(), left.end(), "x.avi"), 0);
  // Five stores remain. The missing path is never created.
  EXPECT_EQ(left.size(), 5u) << "only the stores";
  // Returns -1 for channel 7, unlike the 16 returned on success.
  EXPECT_EQ(Convert2AVI(empty, dir.path() + "/x.avi", 0, 0, 7), -1) << "no channel 7";
}

}  // namespace
