// Header readers: program map tables, PES stream ids, key frames and picture sizes from real
// encoders' parameter sets and from hand-made ones that use the rarer syntax.
#include <gtest/gtest.h>

#include "media/bit_reader.h"
#include "media/es_headers.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

// Prefixes the body with the four-byte start code 00 00 00 01: the buffer starts as 4 + size
// zeros, byte 3 becomes 1 and the body is copied after it, so the body "67 64" becomes 00 00 00 01
// 67 64.
Bytes Nal(const Bytes &body) {
  Bytes b(4 + body.size(), 0);
  b[3] = 1;
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

// One parameter set as hex, starting with its NAL header byte and without a start code, and the
// picture size the reader must report for it.
struct SpsCase {
  const char *name;
  const char *hex;
  uint32_t width, height;
};

// Verified against ffmpeg's trace_headers: the first three come from x264, the last two were
// written by hand to use scaling lists (one ending early), picture order type 1 and field coding.
const SpsCase kSpsCases[] = {
    {"baseline 40x23 MBs, cropped to 360", "6742c016d900a02ff970110000030001000003001e0f162e4800", 640, 360},
    {"high 1080p with cropping", "67640028acd940780227e5c044000003000400000300783c60c65800", 1920, 1080},
    {"high 640x360", "67640016acd940a02ff970110000030001000003001e0f162d9600", 640, 360},
    {"high with a scaling matrix", "6764001ead99b33666ccd99b30228e714738a39c51ce28e714738a39c51ceda0280bfe54", 640, 360},
    {"main, POC type 1, interlaced 1088 cropped", "674d0028d0a884620a03c0227ed0", 1920, 1080},
};

// Each SPS follows an access unit delimiter (start code, NAL type 9, payload 0x10), so the reader
// has to find it past another NAL unit rather than at offset 0; a result of 1 means a size was
// written.
TEST(MediaHeaders, SpsPictureSizes) {
  for (const auto &c : kSpsCases) {
    Bytes es = {0, 0, 0, 1, 0x09, 0x10};
    Bytes sps = Nal(FromHex(c.hex));
    es.insert(es.end(), sps.begin(), sps.end());
    uint32_t w = 0, h = 0;
    EXPECT_EQ(parseH264VideoFrameWidthHeight(es.data(), es.size(), w, h), 1) << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
}

TEST(MediaHeaders, CameraSpsWithoutCroppingAt368MeansThreeSixty) {
  // 40x23 macroblocks and no cropping window: what the cameras send for 640x360.
  Bytes es = Nal(FromHex("6742c01eda0280be40"));
  uint32_t w = 0, h = 0;
  // ASSERT stops here if no size is found, so the checks below never compare the untouched zeros.
  ASSERT_EQ(parseH264VideoFrameWidthHeight(es.data(), es.size(), w, h), 1);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 360u);
}

// A return of 0 must come with both outputs left as they were.
TEST(MediaHeaders, SpsRejectsWhatCannotBeAPicture) {
  const struct {
    const char *name;
    Bytes es;
  } cases[] = {
      {"no SPS at all", H264Frame(false, 300)},
      {"SPS cut after its profile", Nal(FromHex("6764"))},
      {"empty", {}},
  };
  for (const auto &c : cases) {
    // Seeded with 7 and 9 rather than 0, so a reader that wrote zeros on failure would be caught.
    uint32_t w = 7, h = 9;
    EXPECT_EQ(parseH264VideoFrameWidthHeight(c.es.data(), c.es.size(), w, h), 0) << c.name;
    EXPECT_EQ(w, 7u) << c.name;
    EXPECT_EQ(h, 9u) << c.name;
  }
}

// A result of 1 comes with the size taken from the video object layer; without a layer the result
// is 0 and the zeroed outputs stay 0.
TEST(MediaHeaders, Mpeg4VolSize) {
  const struct {
    const char *name;
    Bytes es;
    int result;
    uint32_t w, h;
  } cases[] = {
      {"ffmpeg: sequence and object headers before the layer", Mpeg4Frame(true, 200), 1, 352, 288},
      {"camera: object then layer at the start",
       FromHex("000001000000012000c88dc002c002c002e805800597530c1f4c2810785089"), 1, 320, 240},
      {"plane without a layer header", Mpeg4Frame(false, 200), 0, 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(parseVideoFrameWidthHeight(c.es.data(), c.es.size(), w, h), c.result) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
}

// A result of 0 must also set pmt_parsed, and stream type 0x1B sets isH264Stream; the program
// numbered 2 is refused with -2, and neither flag is set.
TEST(MediaHeaders, ProgramMapTables) {
  const struct {
    const char *name;
    std::vector<std::pair<uint8_t, uint16_t>> streams;
    uint16_t program;
    int result;
    bool h264;
  } cases[] = {
      {"H.264 and G.711", {{0x1B, 0x100}, {0x06, 0x101}}, 1, 0, true},
      {"MPEG-4 and MP2", {{0x10, 0x100}, {0x03, 0x101}}, 1, 0, false},
      {"video alone", {{0x1B, 0x100}}, 1, 0, true},
      {"program 2", {{0x1B, 0x100}}, 2, -2, false},
  };
  for (const auto &c : cases) {
    TsWriter ts;
    ts.pmt(c.streams, c.program);
    StreamDescription d;
    // The section starts 4 bytes in, past the transport packet header, which leaves 184 of the 188
    // bytes.
    const uint8_t *payload = ts.packets[0].data() + 4;
    EXPECT_EQ(parsePMT(payload, 184, d), c.result) << c.name;
    EXPECT_EQ(d.isH264Stream.load(), c.h264) << c.name;
    EXPECT_EQ(d.pmt_parsed.load(), c.result == 0) << c.name;
  }
}

TEST(MediaHeaders, ProgramMapRejectsOtherTablesAndCutSections) {
  TsWriter ts;
  ts.pmt({{0x1B, 0x100}, {0x06, 0x101}});
  Packet p = ts.packets[0];
  StreamDescription d;
  Packet wrong_table = p;
  // Byte 4 is the pointer field, so byte 5 is the first byte of the section.
  wrong_table[5] = 0x00;  // table id 0: a program association section
  EXPECT_EQ(parsePMT(wrong_table.data() + 4, 184, d), -1);
  Packet long_section = p;
  long_section[7] = 0xFF;  // section length 0x3FF: beyond the packet
  // Bytes 6 and 7 become B3 FF; the low 12 bits, 0x3FF, give a section length of 1023 bytes, far
  // more than the 184 bytes given.
  long_section[6] = 0xB3;
  EXPECT_EQ(parsePMT(long_section.data() + 4, 184, d), -1);
  // Ten bytes cannot hold the fixed part of a program map section.
  EXPECT_EQ(parsePMT(p.data() + 4, 10, d), -1);
  // None of the three refusals may mark the table as parsed.
  EXPECT_FALSE(d.pmt_parsed.load());
}

// IsKeyFrame gives 1 for a key picture, 0 for any other picture and -1 when no slice or VOP is
// found; 0x65 & 0x1F is NAL type 5 (IDR), 0x06 is SEI, and VOP byte 0x90 has coding type bits 10,
// a B-VOP.
TEST(MediaHeaders, KeyFrames) {
  Bytes vop_b = {0, 0, 1, 0xB6, 0x90, 0x11};
  Bytes sei_only = {0, 0, 0, 1, 0x06, 0x05, 0x88, 0x80};
  Bytes key_late = {0, 0, 0, 1, 0x09, 0x10};  // delimiter, then 100 bytes of SEI, then the IDR slice
  key_late.insert(key_late.end(), {0, 0, 1, 0x06});
  Fill(key_late, 100, 3);
  key_late.insert(key_late.end(), {0, 0, 1, 0x65, 0x88});
  const struct {
    const char *name;
    Bytes es;
    bool h264;
    int result;
  } cases[] = {
      {"NAL 5", H264Frame(true, 120), true, 1},
      {"NAL 1", H264Frame(false, 120), true, 0},
      {"no slice", sei_only, true, -1},
      {"IDR slice past the first 50 bytes", key_late, true, 1},
      {"I-VOP after the layer headers", Mpeg4Frame(true, 120), false, 1},
      {"P-VOP", Mpeg4Frame(false, 120), false, 0},
      {"B-VOP", vop_b, false, 0},
      {"nothing", {}, false, -1},
  };
  for (const auto &c : cases) EXPECT_EQ(IsKeyFrame(c.es.data(), c.es.size(), c.h264), c.result) << c.name;
}

// Accepted ids are 0xBD, 0xC0 to 0xCF and 0xE0 to 0xEF; of these, only the 0xC0 to 0xCF audio ids
// clear isG711mu.
TEST(MediaHeaders, StreamIds) {
  const struct {
    uint8_t id;
    int accepted;
    bool g711_after;
  } cases[] = {
      {0xBD, 1, true}, {0xC0, 1, false}, {0xCF, 1, false}, {0xE0, 1, true},
      {0xEF, 1, true}, {0xBE, 0, true}, {0xD0, 0, true}, {0xF0, 0, true},
  };
  StreamDescription d;
  for (const auto &c : cases) {
    // Reset before each id, so each case shows only that id's effect on the flag.
    d.isG711mu = true;
    EXPECT_EQ(IsVideoAudioData(c.id, d) != 0, c.accepted != 0) << std::hex << int(c.id);
    EXPECT_EQ(d.isG711mu.load(), c.g711_after) << std::hex << int(c.id);
  }
}

TEST(MediaHeaders, BitReaderStopsAtTheEnd) {
  const uint8_t b[] = {0xA5, 0x0F};
  BitContext bits(b, sizeof b);
  // 0xA5 is 1010 0101: the first four bits give 0xA, and the next eight (0101 then 0000 from 0x0F)
  // give 0x50.
  EXPECT_EQ(bits.GetBits(4), 0xAu);
  EXPECT_EQ(bits.GetBits(8), 0x50u);
  // Twelve of the sixteen bits have been read, so no overrun yet.
  EXPECT_FALSE(bits.overrun());
  EXPECT_EQ(bits.GetBits(8), 0xF0u);  // four real bits, four past the end read as 0
  EXPECT_TRUE(bits.overrun());
  const uint8_t golomb[] = {0x00, 0x00, 0x00, 0x00, 0x01};  // 39 zeros: no valid code
  BitContext g(golomb, sizeof golomb);
  // 32 zero bits from the four zero bytes plus 7 from 0x01 give 39 leading zeros; the read yields
  // 0 and sets overrun.
  EXPECT_EQ(g.GetUEGolomb(), 0u);
  EXPECT_TRUE(g.overrun());
  const uint8_t codes[] = {0b10100110, 0b01000000};  // 1 | 010 | 011 | 00100 -> 0, 1, 2, 3
  BitContext c(codes, sizeof codes);
  EXPECT_EQ(c.GetUEGolomb(), 0u);
  EXPECT_EQ(c.GetUEGolomb(), 1u);
  EXPECT_EQ(c.GetUEGolomb(), 2u);
  EXPECT_EQ(c.GetUEGolomb(), 3u);
}

}  // namespace
