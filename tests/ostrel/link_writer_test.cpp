// The viewer's TLV writer and the settings blocks' own writers: bytes, running totals, what is
// left out, and where texts are cut.
#include <gtest/gtest.h>

#include <string>

#include "link/request_writer.h"
#include "link/settings_blocks.h"
#include "link_harness.h"

namespace {

using namespace ostrel::link;
using linktest::Bytes;
using linktest::Hex;
using linktest::ToHex;

struct TlvCase {
  const char *name;
  int length_code;
  uint32_t value;
  const char *text;  // nullptr: none
  size_t text_len;   // > 0: a text of this many 'x'
  const char *bytes;  // expected, "" when nothing is written
};

// Each row makes one AddTLV call with tag 7 and a running total that starts at 7. Length codes 1,
// 2 and 4 write that many value bytes, least significant first, after a length byte equal to the
// code. Code 8 writes the text and its NUL, so "pw" gives length 3 and 70 77 00. An unknown code,
// a missing text or a 255-character text writes nothing and leaves the total alone.
TEST(LinkTlvWriter, WritesEachFormAndCountsIt) {
  const TlvCase cases[] = {
      {"one byte keeps the low byte", 1, 0x1234, nullptr, 0, "07 01 34"},
      {"two bytes least significant first", 2, 0x1234, nullptr, 0, "07 02 34 12"},
      {"four bytes least significant first", 4, 1, nullptr, 0, "07 04 01 00 00 00"},
      {"empty text is a lone NUL", 8, 0, "", 0, "07 01 00"},
      {"text and its NUL", 8, 0, "pw", 0, "07 03 70 77 00"},
      {"unknown length code", 3, 5, nullptr, 0, ""},
      {"text form without a text", 8, 0, nullptr, 0, ""},
      {"255 characters cannot be carried", 8, 0, nullptr, 255, ""},
  };
  for (const TlvCase &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[300] = {};
    uint16_t total = 7;
    // The pointer passed to AddTLV is null only when a row sets neither text nor text_len. The
    // "empty text" row therefore passes "" and gets a lone NUL, while the "without a text" row
    // passes nullptr and gets nothing.
    std::string text = c.text_len > 0 ? std::string(c.text_len, 'x') : std::string(c.text ? c.text : "");
    const char *t = c.text_len > 0 || c.text != nullptr ? text.c_str() : nullptr;
    uint8_t *end = AddTLV(buf, buf + sizeof buf, 7, c.length_code, c.value, t, &total);
    Bytes written(buf, end);
    EXPECT_EQ(ToHex(written), ToHex(Hex(c.bytes)));
    EXPECT_EQ(total, 7 + written.size()) << "the total grows by the length byte + 2";
  }
}

// 254 characters plus the NUL make 255 (0xFF), the largest count the length byte holds. The output
// is the tag, the length byte and 255 bytes, 257 in all, with the NUL at index 256. One more
// character would need 256, which is why the 255-character row above writes nothing.
TEST(LinkTlvWriter, LongestTextHasLengthByteFF) {
  std::string text(254, 'a');
  uint8_t buf[300];
  uint16_t total = 0;
  uint8_t *end = AddTLV(buf, buf + sizeof buf, 2, 8, 0, text.c_str(), &total);
  ASSERT_EQ(end - buf, 257);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[256], 0);
  EXPECT_EQ(total, 257);
}

// Each call needs more than the 5 bytes there are: 1+1+4 = 6, 1+1+5 = 7, and 1+1+4 = 6 for the
// block. Each returns the start pointer unchanged, adds nothing to the total and leaves every 0xEE
// byte in place.
TEST(LinkTlvWriter, NothingPastTheBuffer) {
  uint8_t buf[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint16_t total = 0;
  EXPECT_EQ(AddTLV(buf, buf + 5, 4, 4, 1, nullptr, &total), buf) << "6 bytes do not fit in 5";
  EXPECT_EQ(AddTLV(buf, buf + 5, 2, 8, 0, "abcd", &total), buf);
  EXPECT_EQ(AddTLVWithLen(buf, buf + 5, 178, buf, 4, &total), buf);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(ToHex(Bytes(buf, buf + 5)), "EE EE EE EE EE");
}

// The block's length byte keeps only the low byte of its size: 800 = 3×256 + 32, so 0x20 follows
// tag 178 (0xB2). All 800 data bytes are still written, 802 bytes in all.
TEST(LinkTlvWriter, BlockLengthByteIsLengthModulo256) {
  std::vector<uint8_t> audio(800, 0x55);
  std::vector<uint8_t> buf(900);
  uint16_t total = 3;
  uint8_t *end = AddTLVWithLen(buf.data(), buf.data() + buf.size(), 178, audio.data(), audio.size(), &total);
  EXPECT_EQ(end - buf.data(), 802);
  EXPECT_EQ(buf[0], 0xB2);
  EXPECT_EQ(buf[1], 0x20);
  EXPECT_EQ(total, 3 + 802);
}

// The v2 forms write a two-byte tag and a two-byte length, both most significant first, and then
// the value. The integer value stays least significant first (0x0304 → 04 03), and a text carries
// its NUL (length 3 for "ab"). AddTLV_v2_d copies its 3 raw bytes after tag 00 FE. The total ends
// at the 20 bytes written.
TEST(LinkTlvWriter, VersionTwoForms) {
  uint8_t buf[32];
  uint16_t total = 0;
  uint8_t *at = AddTLV_v2(buf, buf + sizeof buf, 0x0102, 2, 0x0304, nullptr, &total);
  at = AddTLV_v2(at, buf + sizeof buf, 3, 8, 0, "ab", &total);
  const uint8_t raw[] = {9, 8, 7};
  at = AddTLV_v2_d(at, buf + sizeof buf, 0x00FE, 8, 3, raw, &total);
  EXPECT_EQ(ToHex(Bytes(buf, at)), "01 02 00 02 04 03 00 03 00 03 61 62 00 00 FE 00 03 09 08 07");
  EXPECT_EQ(total, at - buf);
}

// A request starts with AB CD and a two-byte big-endian count of the bytes after that count. It
// then has 01, the command byte, and the closing FE 01 00. With no TLVs that count is 5.
TEST(LinkRequestWriter, EmptyRequestIsNineBytes) {
  RequestWriter w(0x05);
  EXPECT_EQ(ToHex(Bytes(w.finish().begin(), w.finish().end())), "AB CD 00 05 01 05 FE 01 00");
}

// 6037 = 0x1795 and 117 = 0x75. be32 and be16 swap the value to big-endian before the
// little-endian writer stores it. The count 0x15 = 21 is 2 + 6 + 4 + 6 + 3.
TEST(LinkRequestWriter, BigEndianValuesAreSwappedBeforeTheWriter) {
  RequestWriter w(0x62);
  w.be32(117, 1).be16(13, 6037).u32le(227, 1);
  auto out = w.finish();
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.end())),
            "AB CD 00 15 01 62 75 04 00 00 00 01 0D 02 17 95 E3 04 01 00 00 00 FE 01 00");
}

// The 255-character text cannot be carried, so it is left out with no error, and complete() stays
// true. The count of 13 covers only the bytes actually written: 2 + 3 + 5 + 3.
TEST(LinkRequestWriter, TextOverTheLimitIsLeftOutAndTheRequestStillGoes) {
  RequestWriter w(0x03);
  w.u8(1, 2).text(2, std::string(255, 'z')).text(3, "pw");
  auto out = w.finish();
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.end())), "AB CD 00 0D 01 03 01 01 02 03 03 70 77 00 FE 01 00");
  EXPECT_TRUE(w.complete());
}

// Caller-built TLV bytes are copied as they are and counted: 2 + 3 + 4 + 3 = 12 = 0x0C.
TEST(LinkRequestWriter, CallersTlvsCountIntoTheLength) {
  RequestWriter w(0x13);
  const uint8_t tlvs[] = {2, 2, 0x31, 0};
  w.u8(1, 6).tlvs(tlvs);
  auto out = w.finish();
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.end())), "AB CD 00 0C 01 13 01 01 06 02 02 31 00 FE 01 00");
}

// Forty texts of 253 bytes each would overflow the request. Once one no longer fits, complete()
// turns false, but the closing FE 01 00 is still written. The count field still equals the size
// minus its own four leading bytes.
TEST(LinkRequestWriter, FullBufferDropsTlvsButKeepsTheEnd) {
  RequestWriter w(0x13);
  for (int i = 0; i < 40; ++i) w.text(2, std::string(250, 'a'));
  EXPECT_FALSE(w.complete());
  auto out = w.finish();
  ASSERT_LE(out.size(), kRequestMaxLen);
  EXPECT_EQ(ToHex(Bytes(out.end() - 3, out.end())), "FE 01 00");
  EXPECT_EQ(size_t{out[2]} << 8 | out[3], out.size() - 4);
}

struct TextCase {
  const char *name;
  std::string text;
  size_t field;
  std::string kept;
};

// SetBlockText keeps at most field−1 bytes and stops at an embedded NUL. It backs off rather than
// end inside a multi-byte UTF-8 character: "abcde€" would need 8 bytes, so the € is dropped, while
// "abcd€" needs 7 and is kept. It zeroes the rest of the field and returns how many bytes it kept.
TEST(LinkBlocks, TextsAreCutOnACharacterBoundary) {
  const TextCase cases[] = {
      {"fits", "abc", 8, "abc"},
      {"cut to n-1", "abcdefghij", 8, "abcdefg"},
      // "é" is two bytes: six ASCII letters and the first byte of é would be 7.
      {"two-byte character not split", "abcdef\xC3\xA9", 8, "abcdef"},
      {"three-byte character not split", "abcde\xE2\x82\xAC", 8, "abcde"},
      {"whole character kept", "abcd\xE2\x82\xAC", 8, "abcd\xE2\x82\xAC"},
      {"embedded NUL ends the text", std::string("ab\0cd", 5), 8, "ab"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.name);
    char field[8];
    // Filling the field with 'Z' first makes any byte the zeroing misses show up.
    memset(field, 'Z', sizeof field);
    size_t kept = SetBlockText(field, c.field, c.text);
    EXPECT_EQ(std::string(field, kept), c.kept);
    for (size_t i = kept; i < c.field; ++i) EXPECT_EQ(field[i], 0) << "byte " << i << " zeroed";
  }
}

// The table is a 4-byte count followed by 16-byte entries, all big-endian. Each entry holds 4
// bytes, then 3, then 1, then two 4-byte values: 1700000000 = 0x6553F100 and 86399 = 0x0001517F.
// The 0xEE fill shows that bytes past the last entry are overwritten with zero, up to
// kScheduleTableSize.
TEST(LinkBlocks, ScheduleTableIsAlways196Bytes) {
  ResetSettingsBlocks();
  memset(gOtherSettings_schedule.schedule_table, 0xEE, sizeof gOtherSettings_schedule.schedule_table);
  ScheduleRecord two[2] = {{0x00000005, 2, 0x41, 1700000000, 1700003600}, {0x80000000, 1, 0, 0, 86399}};
  ASSERT_EQ(SetScheduleTable(two), 0);
  const uint8_t *t = gOtherSettings_schedule.schedule_table;
  EXPECT_EQ(ToHex(Bytes(t, t + 4)), "00 00 00 02");
  EXPECT_EQ(ToHex(Bytes(t + 4, t + 20)), "00 00 00 05 00 00 02 41 65 53 F1 00 65 53 FF 10");
  EXPECT_EQ(ToHex(Bytes(t + 20, t + 36)), "80 00 00 00 00 00 01 00 00 00 00 00 00 01 51 7F");
  for (size_t i = 36; i < kScheduleTableSize; ++i) ASSERT_EQ(t[i], 0) << "unused entries are zero, byte " << i;
}

// Twelve entries are accepted and thirteen return −1. After the refusal the count byte still reads
// 1 from the earlier call, so a refused table changes nothing.
TEST(LinkBlocks, ScheduleTableRefusesThirteenEntries) {
  ResetSettingsBlocks();
  ScheduleRecord one[1] = {{1, 1, 0, 0, 0}};
  ASSERT_EQ(SetScheduleTable(one), 0);
  ScheduleRecord many[13] = {};
  EXPECT_EQ(SetScheduleTable(many), -1);
  EXPECT_EQ(gOtherSettings_schedule.schedule_table[3], 1) << "the table is left as it was";
  ScheduleRecord twelve[12] = {};
  EXPECT_EQ(SetScheduleTable(twelve), 0);
  EXPECT_EQ(gOtherSettings_schedule.schedule_table[3], 12);
}

// 640 = 0x0280 and 480 = 0x01E0 are stored most significant first, and the getters read them back
// to the same numbers.
TEST(LinkBlocks, PictureSizeTravelsBigEndian) {
  IPC_CHANNEL_SETTINGS_T rec;
  rec.setVideoWidth(640);
  rec.setVideoHeight(480);
  EXPECT_EQ(ToHex(Bytes(rec.width_be, rec.width_be + 2)), "02 80");
  EXPECT_EQ(ToHex(Bytes(rec.height_be, rec.height_be + 2)), "01 E0");
  EXPECT_EQ(rec.videoWidth(), 640);
  EXPECT_EQ(rec.videoHeight(), 480);
}

}  // namespace

#include "base/config.h"
#include "link/link_config.h"

namespace {

using ostrel::link::LinkConfig;

// An empty Settings gives the defaults. The lambda stands in for the environment and answers only
// OSTREL_ENGINE_PORT, which supplies the engine port. The optional arguments to FromSettings are
// ports that were actually bound, and they override the settings.
TEST(LinkConfigFromSettings, EveryPortAndTheTimeOutAreSettings) {
  LinkConfig d = LinkConfig::FromSettings(Settings{});
  EXPECT_EQ(d.viewer_port, 6038);
  EXPECT_EQ(d.engine_port, 6037);
  EXPECT_EQ(d.listener_port, 0) << "no listener named, nothing is forwarded";
  EXPECT_EQ(d.media_port_first, 40000);
  EXPECT_EQ(d.media_port_last, 59999);
  EXPECT_EQ(d.result_wait_ms, 5000u);

  Settings s = Settings::LoadFrom(
      "viewer_port = 7001\nreply_listener_port = 7003\nmedia_port_first = 50000\n"
      "media_port_last = 50009\nresult_wait_ms = 250\n",
      [](const char *name) -> const char * { return strcmp(name, "OSTREL_ENGINE_PORT") == 0 ? "7002" : nullptr; });
  LinkConfig c = LinkConfig::FromSettings(s);
  EXPECT_EQ(c.viewer_port, 7001);
  EXPECT_EQ(c.engine_port, 7002);
  EXPECT_EQ(c.listener_port, 0) << "the setting is where the listener starts looking, not where it is";
  EXPECT_EQ(c.media_port_first, 50000);
  EXPECT_EQ(c.media_port_last, 50009);
  EXPECT_EQ(c.result_wait_ms, 250u);
  EXPECT_EQ(LinkConfig::FromSettings(s, 7102).engine_port, 7102) << "the port the engine bound wins";
  EXPECT_EQ(LinkConfig::FromSettings(s, 7102, 7119).listener_port, 7119) << "the port the listener bound";
}

// set accepts these strings, but FromSettings rejects them. A first media port above the last
// keeps both default range ends, and "5s" is not a number, so the wait stays at 5000.
TEST(LinkConfigFromSettings, UnusableValuesKeepTheDefaults) {
  Settings s;
  ASSERT_TRUE(s.set("media_port_first", "50000"));
  ASSERT_TRUE(s.set("media_port_last", "40000"));
  ASSERT_TRUE(s.set("result_wait_ms", "5s"));
  LinkConfig c = LinkConfig::FromSettings(s);
  EXPECT_EQ(c.media_port_first, 40000);
  EXPECT_EQ(c.media_port_last, 59999);
  EXPECT_EQ(c.result_wait_ms, 5000u);
}

}  // namespace
