// TLV writers, camera/viewer code translation and the two settings converters.
#include "local/tlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "wsqc/byte_builders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using byte_builders::Be32;
using byte_builders::Cat;
using byte_builders::P2p;
using byte_builders::Wsq;

// Copies the characters with no terminator; TextZ below adds the single NUL that texts carry on
// both sides, so TextZ("abc") is 4 bytes.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes TextZ(const std::string &s) {
  Bytes b = Text(s);
  b.push_back(0);
  return b;
}

// One camera TLV whose length field claims `len` whatever the value holds.
Bytes P2pClaiming(uint16_t type, uint16_t len, const Bytes &value) {
  // Builds a camera-side TLV header: 2-byte big-endian type, then 2-byte big-endian length, then
  // the value as given. P2pClaiming(19, 0xFFFF, Text("ab")) is 00 13 FF FF 'a' 'b': six bytes that
  // claim 65535 of value, which the hostile rows use to test bounds.
  return Cat({{uint8_t(type >> 8), uint8_t(type), uint8_t(len >> 8), uint8_t(len)}, value});
}

template <typename T>
Bytes Host(T v) {
  // Copies v in the machine's own byte order, matching how AddTLV stores 2- and 4-byte numbers. On
  // a little-endian host, Host<uint16_t>(0x3344) is 44 33.
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

// A 36-byte access-point record: name padded with zeros (or filling all 32 bytes), then 3 bytes.
Bytes ApRecord(const std::string &name, uint8_t b32, uint8_t b33, uint8_t b34) {
  // Zero-filling makes a name shorter than 32 bytes NUL-terminated, and byte 35 always stays zero.
  // A 32-character name fills bytes 0-31 with no terminator, which the
  // access_point_name_without_nul row relies on.
  Bytes rec(36, 0);
  memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), 32));
  rec[32] = b32;
  rec[33] = b33;
  rec[34] = b34;
  return rec;
}

Bytes ScheduleRecord(uint32_t a, uint8_t b6, uint8_t b7, uint32_t c, uint32_t d) {
  // 16 bytes: a big-endian, two 0xEE filler bytes, b6, b7, then c and d big-endian. The expected
  // viewer texts show the converter skips the filler and prints a-b6-b7-c-d, with a, c and d read
  // as signed: 0xFFFFFFFF becomes -1.
  Bytes rec = Cat({Be32(a), {0xEE, 0xEE, b6, b7}, Be32(c), Be32(d)});
  return rec;
}

// Engine log lines go to standard output with every area on, so a row can check its line.
class TlvLog : public ::testing::Test {
 protected:
  // Saves both log knobs, then sets every bit of debugLevel and sets debugFilter to 1 so the
  // engine's lines reach standard output for CaptureStdout. TearDown puts them back so later tests
  // in the binary see the old settings.
  void SetUp() override {
    saved_level_ = debugLevel.load();
    saved_filter_ = debugFilter.load();
    debugLevel = 0xFFFFFFFFu;
    debugFilter = 1;
  }
  void TearDown() override {
    debugLevel = saved_level_;
    debugFilter = saved_filter_;
  }

 private:
  uint32_t saved_level_ = 0;
  uint32_t saved_filter_ = 0;
};

// ---------------------------------------------------------------- writers

struct AddTlvRow {
  const char *name;
  int type;
  int size;
  int value;
  const char *str;
  Bytes expected;  // empty: nothing written
};

// gtest prints a failing parameter through this overload, so a failure shows the row's name rather
// than a dump of its byte vector.
void PrintTo(const AddTlvRow &row, std::ostream *os) { *os << row.name; }

class AddTlvTest : public TlvLog, public ::testing::WithParamInterface<AddTlvRow> {};

TEST_P(AddTlvTest, WritesExactlyTheRow) {
  const AddTlvRow &row = GetParam();
  uint8_t buf[300];
  memset(buf, 0xCC, sizeof buf);
  uint16_t total = 10;
  // AddTLV returns the position just after what it wrote. When it writes nothing it returns buf
  // itself, so rows with an empty expected vector check next - buf == 0.
  uint8_t *next = AddTLV(buf, buf + sizeof buf, row.type, row.size, row.value, row.str, &total);
  ASSERT_EQ(static_cast<size_t>(next - buf), row.expected.size());
  EXPECT_EQ(Bytes(buf, next), row.expected);
  EXPECT_EQ(total, 10 + row.expected.size());
  EXPECT_EQ(buf[row.expected.size()], 0xCC) << "wrote past its TLV";
}

// 254 characters plus the NUL make 255, the largest count a one-byte length holds. 255 characters
// would need a length of 256 and are refused.
const std::string k254(254, 'x');
const std::string k255(255, 'x');

// Size 1 keeps only the value's low byte (0x1206 gives 06). Sizes 2 and 4 keep the low 16 or 32
// bits in host order. Size 8 writes text with length strlen + 1, so "abc" becomes 02 04 61 62 63
// 00. An empty or null text, and sizes 3 and 0, write nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddTlvTest,
    ::testing::Values(
        AddTlvRow{"u8", 1, 1, 0x1206, nullptr, {0x01, 0x01, 0x06}},
        AddTlvRow{"u16_host_order", 13, 2, 0x11223344, nullptr, Cat({{13, 2}, Host<uint16_t>(0x3344)})},
        AddTlvRow{"u32_host_order", 196, 4, 0x01020304, nullptr, Cat({{196, 4}, Host<uint32_t>(0x01020304)})},
        AddTlvRow{"text_abc_length_4", 2, 8, 0, "abc", {0x02, 0x04, 'a', 'b', 'c', 0x00}},
        AddTlvRow{"empty_text", 2, 8, 0, "", {}},
        AddTlvRow{"null_text", 2, 8, 0, nullptr, {}},
        AddTlvRow{"size_3", 2, 3, 7, nullptr, {}},
        AddTlvRow{"size_0", 2, 0, 7, nullptr, {}},
        AddTlvRow{"text_254_fits", 224, 8, 0, k254.c_str(), Cat({{224, 255}, TextZ(k254)})},
        AddTlvRow{"text_255_refused", 224, 8, 0, k255.c_str(), {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TlvLog, AddTlvRefusesLongTextWithALogLine) {
  uint8_t buf[300];
  uint16_t total = 0;
  testing::internal::CaptureStdout();
  // A refused text leaves next at buf and total at 0, and the only trace is the log line checked
  // below.
  uint8_t *next = AddTLV(buf, buf + sizeof buf, 224, 8, 0, k255.c_str(), &total);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(next, buf);
  EXPECT_EQ(total, 0);
  EXPECT_NE(log.find("longer than 254"), std::string::npos) << log;
}

// Each writer checks its whole TLV against the end pointer before writing. Text "abcdef" needs 2 +
// 7 = 9 bytes against 8. The two 7-byte blocks need 9 each. Every call is refused, total stays 0
// and the buffer stays all 0xCC.
TEST_F(TlvLog, WritersDoNotPassTheEndOfTheBuffer) {
  uint8_t buf[8];
  memset(buf, 0xCC, sizeof buf);
  uint16_t total = 0;
  // "abcdef" needs 9 bytes; the buffer has 8.
  EXPECT_EQ(AddTLV(buf, buf + sizeof buf, 2, 8, 0, "abcdef", &total), buf);
  // A 4-byte number takes 2 + 4 = 6 bytes, and an end at buf + 5 leaves only 5.
  EXPECT_EQ(AddTLV(buf, buf + 5, 1, 4, 1, nullptr, &total), buf);
  Bytes data(7, 0x55);
  EXPECT_EQ(AddTLVWithBinaryData(buf, buf + sizeof buf, 201, data.data(), 7, &total), buf);
  EXPECT_EQ(AddTLVWithLen(buf, buf + sizeof buf, 103, data.data(), 7, &total), buf);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(8, 0xCC));
  // Exactly enough room is enough.
  EXPECT_EQ(AddTLV(buf, buf + 6, 1, 4, 1, nullptr, &total), buf + 6);
}

// A block under 256 bytes is its type, a one-byte length (7), then the data, so total grows by 7 +
// 2 = 9.
TEST(AddTlvWithBinaryData, ShortBlockCarriesItsLength) {
  Bytes data = {1, 2, 3, 4, 5, 6, 7};
  Bytes buf(64, 0xCC);
  uint16_t total = 0;
  uint8_t *next = AddTLVWithBinaryData(buf.data(), buf.data() + buf.size(), 201, data.data(), 7, &total);
  EXPECT_EQ(Bytes(buf.data(), next), Cat({{201, 7}, data}));
  EXPECT_EQ(total, 9);
}

// 300 does not fit in one length byte. A TLV of type 0x66 with length 2 and value 01 2C (300
// big-endian) comes first. The block's own length byte is 0x2C, the low byte of 300. Total is 4 +
// 302 = 306.
TEST(AddTlvWithBinaryData, Block300GetsA2ByteLengthTlvFirst) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  Bytes buf(400, 0xCC);
  uint16_t total = 0;
  uint8_t *next = AddTLVWithBinaryData(buf.data(), buf.data() + buf.size(), 215, data.data(), 300, &total);
  EXPECT_EQ(Bytes(buf.data(), next), Cat({{0x66, 0x02, 0x01, 0x2C, 215, 0x2C}, data}));
  EXPECT_EQ(total, 4 + 302);
}

// 70000 is 0x00011170, more than 16 bits, so the leading 0x66 TLV has length 4 and bytes 00 01 11
// 70. The block's own length byte is again the low byte, 0x70.
TEST(AddTlvWithBinaryData, Block70000GetsA4ByteLengthTlvFirst) {
  Bytes data(70000, 0x5A);
  Bytes buf(70100, 0xCC);
  uint16_t total = 0;
  uint8_t *next = AddTLVWithBinaryData(buf.data(), buf.data() + buf.size(), 215, data.data(), 70000, &total);
  // 6 + 2 + 70000 = 70008 bytes are written, but the 16-bit total wraps to 70008 - 65536 = 4472.
  ASSERT_EQ(next - buf.data(), 6 + 2 + 70000);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), Bytes({0x66, 0x04, 0x00, 0x01, 0x11, 0x70, 215, 0x70}));
  EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + 8 + 70000), data);
  // The running total is 16 bits wide, as in the datagram's own length field.
  EXPECT_EQ(total, uint16_t(6 + 70002));
}

// Null data, a zero length and a negative length each return buf unchanged and leave total at its
// starting 3.
TEST(AddTlvWithBinaryData, NullOrEmptyWritesNothing) {
  uint8_t buf[16];
  uint16_t total = 3;
  uint8_t one = 1;
  EXPECT_EQ(AddTLVWithBinaryData(buf, buf + sizeof buf, 201, nullptr, 5, &total), buf);
  EXPECT_EQ(AddTLVWithBinaryData(buf, buf + sizeof buf, 201, &one, 0, &total), buf);
  EXPECT_EQ(AddTLVWithBinaryData(buf, buf + sizeof buf, 201, &one, -4, &total), buf);
  EXPECT_EQ(total, 3);
}

// Whatever the data's size, the length byte written is 100. total still grows by the real data
// size plus the 2 header bytes.
TEST(AddTlvWithLen, LengthByteIsFixedAt100) {
  Bytes names = Text("a.avi\0b.avi");
  Bytes buf(64, 0xCC);
  uint16_t total = 2;
  uint8_t *next = AddTLVWithLen(buf.data(), buf.data() + buf.size(), 103, names.data(),
                                static_cast<uint16_t>(names.size()), &total);
  EXPECT_EQ(Bytes(buf.data(), next), Cat({{103, 100}, names}));
  EXPECT_EQ(total, 2 + names.size() + 2);
}

// ---------------------------------------------------------------- code translation

// The pairs as ranges: camera codes [first, last] map to viewer codes from `wsq_first` on.
struct CodeRange {
  int first, last, wsq_first;
};
// Camera codes 6 to 17 map to viewer codes 111 to 122, so camera 9 becomes 114 and 11 becomes 116,
// as the dst_range and current_time rows expect. Viewer codes outside these ranges, such as 161 or
// 164, have no camera partner.
constexpr CodeRange kRanges[] = {{1, 1, 108},   {2, 2, 163},   {3, 3, 109},    {4, 4, 110},
                                 {5, 5, 3},     {6, 17, 111},  {18, 24, 90},   {25, 62, 123},
                                 {63, 63, 162}, {64, 73, 167}, {74, 87, 179},  {88, 103, 228}};

// Returns 0 for any camera code outside 1 to 103, the same value the converters give for a code
// with no partner.
int ExpectedWsq(int p2p) {
  for (const CodeRange &r : kRanges)
    if (p2p >= r.first && p2p <= r.last) return r.wsq_first + (p2p - r.first);
  return 0;
}

// Checks both direction functions and the dialect-driven TranslateTlvVarType for each code. The
// 103 distinct viewer codes show that no two camera codes share one, so the mapping is one-to-one.
TEST(TlvCodes, All103CodesRoundTrip) {
  std::set<int> viewer_codes;
  for (int c = 1; c <= 103; ++c) {
    int w = P2pTLVVarTypeToWsqTLVVarType(c);
    EXPECT_EQ(w, ExpectedWsq(c)) << "camera code " << c;
    EXPECT_EQ(WsqTLVVarTypeToP2pTLVVarType(w), c) << "viewer code " << w;
    EXPECT_EQ(TranslateTlvVarType(c, TlvDialect::Camera), w);
    EXPECT_EQ(TranslateTlvVarType(w, TlvDialect::Viewer), c);
    viewer_codes.insert(w);
  }
  EXPECT_EQ(viewer_codes.size(), 103u);
}

TEST(TlvCodes, CodesWithoutPartnerTranslateToZero) {
  for (int c : {0, 104, 200, 255, 256, 0xFFFF}) EXPECT_EQ(P2pTLVVarTypeToWsqTLVVarType(c), 0) << c;
  // 161 and 164 are what the converter emits for access-point and supported-type entries, yet
  // neither translates back. 14 and 15 are login fields that the whole_request_area row shows
  // being dropped.
  for (int w : {0, 1, 2, 9, 14, 15, 102, 161, 164, 200, 249, 254}) EXPECT_EQ(WsqTLVVarTypeToP2pTLVVarType(w), 0) << w;
}

// The camera code is logged in decimal and the viewer code in hex (200 is 0xc8), each on a line of
// its own.
TEST_F(TlvLog, UnsupportedCodesAreLogged) {
  testing::internal::CaptureStdout();
  P2pTLVVarTypeToWsqTLVVarType(104);
  WsqTLVVarTypeToP2pTLVVarType(200);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("\n not supported p2p_tlv_type 104\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n not supported wsq_tlv_type 0xc8\n"), std::string::npos) << log;
}

TEST(TlvCodes, ValueKindOfEveryCameraCode) {
  const std::set<int> texts = {3,  4,  5,  19, 22, 24, 34, 35, 38, 39, 40, 41, 43, 44, 59, 73,
                               81, 82, 83, 84, 85, 86, 87, 96, 97, 98, 99, 100, 101};
  const std::set<int> specials = {9, 11, 25, 56, 60, 61, 88};
  for (int c = 1; c <= 103; ++c) {
    // Kind 8 is text, 4 a 32-bit number, and 99 a value with its own layout (DST range, time,
    // access points, schedule, MACs, temperatures). Codes outside 1 to 103 give 0.
    int want = texts.count(c) ? 8 : specials.count(c) ? 99 : 4;
    EXPECT_EQ(P2pTlvValueType(c), want) << "camera code " << c;
  }
  EXPECT_EQ(P2pTlvValueType(0), 0);
  EXPECT_EQ(P2pTlvValueType(104), 0);
}

// ---------------------------------------------------------------- camera answer -> viewer TLVs

struct P2pToWsqRow {
  const char *name;
  int reply_type;
  Bytes input;
  std::optional<Bytes> expected;  // nullopt: no list at all
  const char *log;                // a fragment the log must hold, or nullptr
};

void PrintTo(const P2pToWsqRow &row, std::ostream *os) { *os << row.name; }

class P2pToWsqTest : public TlvLog, public ::testing::WithParamInterface<P2pToWsqRow> {};

TEST_P(P2pToWsqTest, TranslatesByteForByte) {
  const P2pToWsqRow &row = GetParam();
  // The input lives in a buffer of exactly its size, so a read past it is a sanitizer report.
  std::unique_ptr<uint8_t[]> in(new uint8_t[row.input.size() + (row.input.empty() ? 1 : 0)]);
  if (!row.input.empty()) memcpy(in.get(), row.input.data(), row.input.size());
  testing::internal::CaptureStdout();
  // The reply type changes how the list is read. Under 89, the input is a run of 2-byte big-endian
  // codes, and each becomes a viewer TLV of type 164 and length 1 holding the low byte. An odd
  // trailing byte is dropped with a log line.
  std::optional<Bytes> out = ParseP2pTlvIntoWsqTlv(in.get(), row.input.size(), row.reply_type);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.has_value(), row.expected.has_value());
  if (out) {
    EXPECT_EQ(*out, *row.expected);
  }
  if (row.log) {
    EXPECT_NE(log.find(row.log), std::string::npos) << log;
  }
}

// Camera TLV 00 12 00 04 00 00 00 01. Its viewer form is type 0x5A (90) with length 4, keeping the
// value's bytes in the same big-endian order.
const Bytes kWifiOn = P2p(18, Be32(1));          // camera code 18, Wi-Fi enabled
const Bytes kWifiOnViewer = {0x5A, 0x04, 0, 0, 0, 1};
// Bytes count 0, 1, 2 and so on, wrapping at 256, so a shifted or dropped byte in the copied value
// shows.
const Bytes kTemps724 = [] {
  Bytes b(724);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i);
  return b;
}();

// Camera side: a big-endian count of 60 and then 60 records of 36 bytes, 2164 bytes in all. Viewer
// side: one type-161 text per record, ordered name|byte32|byte34|byte33. ApRecord("home", 5, 6, 7)
// becomes "home|5|7|6".
Bytes SixtyAccessPoints(bool viewer_side) {
  Bytes out = viewer_side ? Bytes{} : Be32(60);
  for (int i = 0; i < 60; ++i) {
    std::string name = "ap" + std::to_string(i);
    if (viewer_side) {
      out = Cat({out, {161, 8}, TextZ(name + "|" + std::to_string(i) + "|2|1")});
    } else {
      out = Cat({out, ApRecord(name, uint8_t(i), 1, 2)});
    }
  }
  return out;
}

// MACs become colon-separated uppercase hex, and 6-byte dates become dash-joined decimals. A year
// of 0 is logged but still sent. A full 724-byte temperature block passes through with length byte
// 8, while a shorter one becomes a single zero byte. A value of the wrong size, or a record count
// its bytes cannot hold, is skipped with a log line and the following TLV is still converted. A
// length running past the input keeps only what came before it, and an empty input gives no list
// at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, P2pToWsqTest,
    ::testing::Values(
        P2pToWsqRow{"empty_gives_no_list", 95, {}, std::nullopt, nullptr},
        P2pToWsqRow{"u32_wifi_enabled", 101, Bytes{0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01},
                    kWifiOnViewer, nullptr},
        P2pToWsqRow{"mac_address", 97, P2p(60, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}),
                    Cat({{158, 8}, TextZ("00:11:22:AA:BB:CC")}), nullptr},
        P2pToWsqRow{"wifi_mac_address", 101, P2p(61, {0x0a, 0x0b, 0x0c, 0xfd, 0xfe, 0xff}),
                    Cat({{159, 8}, TextZ("0A:0B:0C:FD:FE:FF")}), nullptr},
        P2pToWsqRow{"text", 101, P2p(19, TextZ("home-net")), Cat({{91, 8}, TextZ("home-net")}), nullptr},
        P2pToWsqRow{"empty_text_is_one_zero", 101, P2p(19, {}), Bytes{91, 8, 0}, nullptr},
        P2pToWsqRow{"text_without_nul_is_terminated", 101, P2p(19, Text("abc")), Cat({{91, 8}, TextZ("abc")}),
                    nullptr},
        P2pToWsqRow{"dst_range", 129, P2p(9, {13, 3, 10, 2, 0, 255}), Cat({{114, 8}, TextZ("13-3-10-2-0-255")}),
                    nullptr},
        P2pToWsqRow{"current_time", 129, P2p(11, {24, 12, 31, 23, 59, 58}),
                    Cat({{116, 8}, TextZ("24-12-31-23-59-58")}), nullptr},
        P2pToWsqRow{"current_time_unset_still_sent", 129, P2p(11, {0, 1, 1, 0, 0, 0}),
                    Cat({{116, 8}, TextZ("0-1-1-0-0-0")}), "Current time year 0 < 11"},
        P2pToWsqRow{"two_access_points", 101,
                    P2p(25, Cat({Be32(2), ApRecord("home", 5, 6, 7), ApRecord("cafe", 80, 0, 11)})),
                    Cat({{161, 8}, TextZ("home|5|7|6"), {161, 8}, TextZ("cafe|80|11|0")}), nullptr},
        P2pToWsqRow{"zero_access_points_write_nothing", 101, Cat({P2p(25, Be32(0)), kWifiOn}), kWifiOnViewer,
                    nullptr},
        P2pToWsqRow{"schedule_events", 121,
                    P2p(56, Cat({Be32(2), ScheduleRecord(1, 2, 3, 4, 5), ScheduleRecord(0xFFFFFFFF, 0, 255, 7, 8)})),
                    Cat({{154, 8}, TextZ("1-2-3-4-5"), {154, 8}, TextZ("-1-0-255-7-8")}), nullptr},
        P2pToWsqRow{"temperature_records", 159, P2p(88, kTemps724), Cat({{228, 8}, kTemps724}), nullptr},
        P2pToWsqRow{"short_temperature_records", 159, P2p(88, Bytes(10, 9)), Bytes{228, 8, 0}, nullptr},
        P2pToWsqRow{"untranslatable_code_skipped", 101, Cat({P2p(104, Be32(9)), kWifiOn}), kWifiOnViewer,
                    "not supported p2p_tlv_type 104"},
        P2pToWsqRow{"supported_types", 89, Bytes{0x00, 0x12, 0x00, 0x05, 0x01, 0x02},
                    Bytes{164, 1, 0x12, 164, 1, 0x05, 164, 1, 0x02}, nullptr},
        P2pToWsqRow{"supported_types_odd_byte_ignored", 89, Bytes{0x00, 0x12, 0x00},
                    Bytes{164, 1, 0x12}, "last byte ignored"},
        // Hostile answers.
        P2pToWsqRow{"length_past_list_end", 101, Cat({kWifiOn, P2pClaiming(18, 8, Be32(1))}), kWifiOnViewer,
                    "runs past the list end"},
        P2pToWsqRow{"length_65535_on_short_list", 101, P2pClaiming(19, 0xFFFF, Text("ab")), Bytes{},
                    "runs past the list end"},
        P2pToWsqRow{"truncated_header", 101, Cat({kWifiOn, {0x00, 0x12, 0x00}}), kWifiOnViewer,
                    "runs past the list end"},
        P2pToWsqRow{"kind4_with_length_2", 101, Cat({P2p(18, {0, 1}), kWifiOn}), kWifiOnViewer,
                    "has 2 bytes, 4 expected"},
        P2pToWsqRow{"kind4_with_length_6", 101, Cat({P2p(18, {0, 0, 0, 1, 0, 0}), kWifiOn}), kWifiOnViewer,
                    "has 6 bytes, 4 expected"},
        P2pToWsqRow{"access_point_count_1000_in_40_bytes", 101,
                    Cat({P2p(25, Cat({Be32(1000), ApRecord("x", 1, 2, 3)})), kWifiOn}), kWifiOnViewer,
                    "claims 1000 records"},
        P2pToWsqRow{"access_point_list_without_count", 101, Cat({P2p(25, {0, 0}), kWifiOn}), kWifiOnViewer,
                    "no record count"},
        P2pToWsqRow{"access_point_name_without_nul", 101,
                    P2p(25, Cat({Be32(1), ApRecord(std::string(32, 'N'), 1, 2, 3)})),
                    Cat({{161, 8}, TextZ(std::string(32, 'N') + "|1|3|2")}), nullptr},
        P2pToWsqRow{"sixty_access_points", 101, P2p(25, SixtyAccessPoints(false)), SixtyAccessPoints(true),
                    nullptr},
        P2pToWsqRow{"schedule_count_huge", 121,
                    Cat({P2p(56, Cat({Be32(0xFFFFFFFF), ScheduleRecord(1, 2, 3, 4, 5)})), kWifiOn}), kWifiOnViewer,
                    "claims 4294967295 records"},
        P2pToWsqRow{"mac_of_4_bytes", 97, Cat({P2p(60, {1, 2, 3, 4}), kWifiOn}), kWifiOnViewer,
                    "has 4 bytes, 6 expected"},
        P2pToWsqRow{"time_of_5_bytes", 129, Cat({P2p(11, {1, 2, 3, 4, 5}), kWifiOn}), kWifiOnViewer,
                    "has 5 bytes, 6 expected"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- viewer request -> camera TLVs

struct WsqToP2pRow {
  const char *name;
  int request_type;
  Bytes input;
  std::optional<Bytes> expected;
  const char *log;
};

void PrintTo(const WsqToP2pRow &row, std::ostream *os) { *os << row.name; }

class WsqToP2pTest : public TlvLog, public ::testing::WithParamInterface<WsqToP2pRow> {};

TEST_P(WsqToP2pTest, TranslatesByteForByte) {
  const WsqToP2pRow &row = GetParam();
  // As above, an empty row gets one real byte while the size passed stays 0.
  std::unique_ptr<uint8_t[]> in(new uint8_t[row.input.size() + (row.input.empty() ? 1 : 0)]);
  if (!row.input.empty()) memcpy(in.get(), row.input.data(), row.input.size());
  testing::internal::CaptureStdout();
  std::optional<Bytes> out = ParseWsqTlvIntoP2pTlv(in.get(), row.input.size(), row.request_type);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.has_value(), row.expected.has_value());
  if (out) {
    EXPECT_EQ(*out, *row.expected);
  }
  if (row.log) {
    EXPECT_NE(log.find(row.log), std::string::npos) << log;
  }
}

// 196 bytes, the size the schedule table must have in a write according to the
// schedule_of_10_bytes log line. The bytes count down from 255 so any reordering shows.
const Bytes kSchedule196 = [] {
  Bytes b(196);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(255 - i);
  return b;
}();

// Viewer 0x5A returns to camera code 18 with its big-endian value. A type-1 TLV has no partner, so
// the list comes back empty but present. An empty type-88 request still yields the four bytes 00
// 02 00 02, while other empty requests yield no list. In whole_request_area only 117 and 118 reach
// the camera, as codes 12 and 13. A text lacking its NUL gets one. The hostile rows skip the bad
// TLV, or stop at an overrunning length, and keep the Wi-Fi TLV.
INSTANTIATE_TEST_SUITE_P(
    Rows, WsqToP2pTest,
    ::testing::Values(
        WsqToP2pRow{"u32_wifi_enabled", 102, kWifiOnViewer, Bytes{0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01},
                    nullptr},
        WsqToP2pRow{"window_dropped", 102, Bytes{0x01, 0x01, 0x06}, Bytes{}, nullptr},
        WsqToP2pRow{"empty_supported_types_query", 88, {}, Bytes{0x00, 0x02, 0x00, 0x02}, nullptr},
        WsqToP2pRow{"empty_other_request_gives_no_list", 90, {}, std::nullopt, nullptr},
        WsqToP2pRow{"whole_request_area", 98,
                    Cat({{1, 1, 7}, Wsq(2, TextZ("123045256")), Wsq(14, TextZ("admin")), Wsq(15, TextZ("pw")),
                         Wsq(117, Be32(1)), Wsq(118, {192, 168, 1, 20}), {254, 1, 0}}),
                    Cat({P2p(12, Be32(1)), P2p(13, {192, 168, 1, 20})}), nullptr},
        WsqToP2pRow{"text_with_nul", 126, Wsq(109, TextZ("admin")), P2p(3, TextZ("admin")), nullptr},
        WsqToP2pRow{"text_without_nul_gets_one", 126, Wsq(109, Text("admin")), P2p(3, TextZ("admin")), nullptr},
        WsqToP2pRow{"one_and_two_byte_values", 247, Cat({Wsq(134, {3}), Wsq(140, {0x01, 0x19})}),
                    Cat({P2p(36, {3}), P2p(42, {0x01, 0x19})}), nullptr},
        WsqToP2pRow{"schedule_196", 122, Wsq(154, kSchedule196), P2p(56, kSchedule196), nullptr},
        WsqToP2pRow{"dst_range_6", 130, Wsq(114, {13, 3, 10, 2, 0, 1}), P2p(9, {13, 3, 10, 2, 0, 1}), nullptr},
        // Hostile requests.
        WsqToP2pRow{"schedule_of_10_bytes", 122, Cat({Wsq(154, Bytes(10, 1)), kWifiOnViewer}),
                    P2p(18, Be32(1)), "has 10 bytes, 196 expected"},
        WsqToP2pRow{"dst_range_of_4_bytes", 130, Cat({Wsq(114, {1, 2, 3, 4}), kWifiOnViewer}), P2p(18, Be32(1)),
                    "has 4 bytes, 6 expected"},
        WsqToP2pRow{"length_past_request_end", 102, Cat({kWifiOnViewer, {0x5A, 0x08, 0, 0}}), P2p(18, Be32(1)),
                    "runs past the request end"},
        WsqToP2pRow{"lone_type_byte", 102, Cat({kWifiOnViewer, {0x5A}}), P2p(18, Be32(1)),
                    "runs past the request end"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every 32-bit setting survives camera -> viewer -> camera unchanged.
TEST(TlvConverters, U32ValuesRoundTripForEveryCode) {
  // Only kind-4 codes are tried. The value 0x80000000 | c sets the top bit and differs for each
  // code, so a sign, byte-order or mix-up slip changes the bytes. The viewer form must be exactly
  // 6 bytes: type, length 4 and the value.
  for (int c = 1; c <= 103; ++c) {
    if (P2pTlvValueType(c) != 4) continue;
    Bytes camera = P2p(uint16_t(c), Be32(0x80000000u | uint32_t(c)));
    std::optional<Bytes> viewer = ParseP2pTlvIntoWsqTlv(camera.data(), camera.size(), 247);
    ASSERT_TRUE(viewer.has_value());
    ASSERT_EQ(viewer->size(), 6u) << "camera code " << c;
    EXPECT_EQ((*viewer)[0], ExpectedWsq(c));
    std::optional<Bytes> back = ParseWsqTlvIntoP2pTlv(viewer->data(), viewer->size(), 247);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, camera) << "camera code " << c;
  }
}

// Every text setting keeps its text both ways.
TEST(TlvConverters, TextValuesRoundTripForEveryCode) {
  // Only kind-8 codes are tried, each with its own "value-N" text and terminator. In the answer
  // direction the viewer length byte is 8, not the text's length.
  for (int c = 1; c <= 103; ++c) {
    if (P2pTlvValueType(c) != 8) continue;
    std::string text = "value-" + std::to_string(c);
    Bytes camera = P2p(uint16_t(c), TextZ(text));
    std::optional<Bytes> viewer = ParseP2pTlvIntoWsqTlv(camera.data(), camera.size(), 247);
    ASSERT_TRUE(viewer.has_value());
    EXPECT_EQ(*viewer, Cat({{uint8_t(ExpectedWsq(c)), 8}, TextZ(text)})) << "camera code " << c;
    // The viewer writes its texts with their real length.
    Bytes request = Wsq(uint8_t(ExpectedWsq(c)), TextZ(text));
    std::optional<Bytes> back = ParseWsqTlvIntoP2pTlv(request.data(), request.size(), 247);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, camera) << "camera code " << c;
  }
}

// Special values turn into texts longer than their bytes: the output grows well past input + 500.
TEST(TlvConverters, LongSpecialListsGrowTheOutput) {
  // Only checks that a 60-record list converts. The byte growth is measured on the schedule list
  // below.
  Bytes camera = P2p(25, SixtyAccessPoints(false));
  std::optional<Bytes> viewer = ParseP2pTlvIntoWsqTlv(camera.data(), camera.size(), 101);
  ASSERT_TRUE(viewer.has_value());
  Bytes many_events = Be32(120);
  for (int i = 0; i < 120; ++i)
    many_events = Cat({many_events, ScheduleRecord(0x7FFFFFFF, 255, 255, 0x80000000u, 0xFFFFFFFFu)});
  Bytes events = P2p(56, many_events);
  std::optional<Bytes> texts = ParseP2pTlvIntoWsqTlv(events.data(), events.size(), 121);
  ASSERT_TRUE(texts.has_value());
  const Bytes one = Cat({{154, 8}, TextZ("2147483647-255-255--2147483648--1")});
  ASSERT_EQ(texts->size(), 120 * one.size());
  // The 120 texts make 120 × 36 = 4320 bytes against an input of 4 + 4 + 120 × 16 = 1928, well
  // past 1928 + 500.
  EXPECT_GT(texts->size(), events.size() + 500);
  EXPECT_EQ(Bytes(texts->begin(), texts->begin() + one.size()), one);
}

// p2p_tlv_read returns the bytes a TLV takes (4 header + 4 value = 8) and points value into the
// input. It returns -1 when the size cuts the value (7) or the header (3). The viewer reader has a
// 2-byte header, so it takes 6 bytes and fails at sizes 5 and 1.
TEST(TlvReaders, BoundedByTheGivenSize) {
  const Bytes camera = P2p(18, Be32(1));
  P2pTlvView p{};
  EXPECT_EQ(p2p_tlv_read(camera.data(), camera.size(), &p), 8);
  EXPECT_EQ(p.type, 18);
  EXPECT_EQ(p.len, 4);
  EXPECT_EQ(p.value, camera.data() + 4);
  EXPECT_EQ(p2p_tlv_read(camera.data(), camera.size() - 1, &p), -1);
  EXPECT_EQ(p2p_tlv_read(camera.data(), 3, &p), -1);
  WsqTlvView w{};
  EXPECT_EQ(wsq_tlv_read(kWifiOnViewer.data(), kWifiOnViewer.size(), &w), 6);
  EXPECT_EQ(w.type, 0x5A);
  EXPECT_EQ(w.len, 4);
  EXPECT_EQ(wsq_tlv_read(kWifiOnViewer.data(), 5, &w), -1);
  EXPECT_EQ(wsq_tlv_read(kWifiOnViewer.data(), 1, &w), -1);
}

}  // namespace
