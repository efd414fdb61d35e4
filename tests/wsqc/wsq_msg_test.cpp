// The local protocol: code tables, the request reader and the datagram writer.
#include "local/wsq_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "local/tlv.h"
#include "base/wsq_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte vectors in order; the helpers below build datagrams from such pieces.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Str gives the characters without a NUL and StrZ adds one; the reader tests depend on which of
// the two a value carries.
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes StrZ(const std::string &s) {
  Bytes b = Str(s);
  b.push_back(0);
  return b;
}
// One version-1 TLV whose length byte is the value's size (low 8 bits).
Bytes Tlv(uint8_t type, const Bytes &value) { return Cat({{type, uint8_t(value.size())}, value}); }
// The closing TLV: type 254 (WSQ_VAR_END), length 1, value 0.
const Bytes kEnd = {0xFE, 0x01, 0x00};

// A version-1 datagram around `body` (the TLVs, closing TLV included) with a true length field.
Bytes V1(uint8_t type, const Bytes &body) {
  // The length field counts the version and type bytes plus the body, that is, the datagram less
  // its first four bytes. With kEnd alone it is 5, as in the short-form cases.
  const size_t length = body.size() + 2;
  // Header: two fixed leading bytes, the length with its high byte first, version 1, then the
  // message type.
  return Cat({{0xAB, 0xCD, uint8_t(length >> 8), uint8_t(length), 0x01, type}, body});
}

// Holds one parse and releases its container when the test ends, even after a failed parse. Copies
// are deleted so that one container is never released twice.
struct Parsed {
  INTERNAL_MSG_CONTAINER_T msg{};
  int rc = 0;
  explicit Parsed(const Bytes &d) { rc = ParseRxInternalMsg_v2(&msg, d.data(), d.size()); }
  ~Parsed() { ReleaseInternalMsgContainer(&msg); }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
};

// ---- Code tables ----------------------------------------------------------------------------

TEST(WsqCodes, EveryTableHasUniqueCodesAndNamesWithItsPrefix) {
  struct Table {
    std::span<const WsqCodeRow> rows;
    std::string prefix;
  };
  // Each table must have unique codes and names, each name starting with the table's prefix, and a
  // lookup by code that returns the table's own row, compared by address.
  for (const Table &t : {Table{kWsqMsgTypes, "WSQ_MSG_"}, Table{kWsqVariables, "WSQ_VAR_"}, Table{kWsqErrors, "ERR_"}}) {
    std::set<unsigned> codes;
    std::set<std::string> names;
    for (const WsqCodeRow &row : t.rows) {
      EXPECT_TRUE(codes.insert(row.code).second) << row.name;
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
      EXPECT_EQ(std::string(row.name).rfind(t.prefix, 0), 0u) << row.name;
      EXPECT_EQ(WsqLookup(t.rows, row.code), &row);
    }
  }
  // Sixteen error codes in all.
  EXPECT_EQ(std::size(kWsqErrors), 16u);
}

TEST(WsqCodes, LookupKnowsTheSpecNamesAndNothingElse) {
  EXPECT_STREQ(WsqMsgRow(WSQ_MSG_ENGINE_PING)->name, "WSQ_MSG_ENGINE_PING");
  EXPECT_EQ(WSQ_MSG_ENGINE_PING, 56);
  EXPECT_EQ(WSQ_MSG_CLOSE_REQ, 240);
  EXPECT_EQ(WSQ_VAR_NEXT_TLV_LEN, 102);
  EXPECT_EQ(WSQ_VAR_END, 254);
  EXPECT_EQ(ERR_CONNECT_FAILED, 3);
  EXPECT_EQ(ERR_SETTINGS_RESULT_TIMEOUT, 29);
  EXPECT_STREQ(WsqName(kWsqVariables, 178), "WSQ_VAR_AUDIO_DATA");
  EXPECT_STREQ(WsqName(kWsqErrors, 24), "ERR_NO_SERVER");
  // Types the engine must treat as unknown requests.
  EXPECT_EQ(WsqMsgRow(17), nullptr);
  EXPECT_EQ(WsqMsgRow(244), nullptr);
  ASSERT_NE(WsqMsgRow(228), nullptr);
  // 228 has a row, but it is marked WSQ_DIR_E2V.
  EXPECT_EQ(WsqMsgRow(228)->dir, WSQ_DIR_E2V);
  EXPECT_EQ(WsqVarRow(21), nullptr);
  EXPECT_EQ(WsqVarRow(253), nullptr);
  // WsqName gives "?" for a code with no row.
  EXPECT_STREQ(WsqName(kWsqMsgTypes, 17), "?");
}

// Every row not marked WSQ_DIR_E2V must name its own code plus one as its reply, unless it is
// listed below; WSQ_DIR_E2V rows have reply 0. For example, code 3 expects 4, while 15 and 37
// share reply 16. A nonzero reply must be a known type that is not marked WSQ_DIR_V2E.
TEST(WsqCodes, RepliesAreRequestPlusOneExceptTheListedOnes) {
  struct Exception {
    unsigned request;
    unsigned reply;
  };
  // Reply 0 marks a request with no reply; a pair of equal numbers marks a type that answers with
  // itself, such as 56.
  const Exception exceptions[] = {
      {1, 0},    {15, 16},  {19, 20},  {32, 0},   {37, 16},  {38, 20},  {56, 56},  {82, 0},   {85, 0},
      {135, 0},  {136, 136}, {137, 137}, {144, 0}, {164, 164}, {166, 164}, {167, 167}, {227, 4}, {229, 0},
      {230, 4},  {231, 0},  {243, 0},
  };
  for (const WsqCodeRow &row : kWsqMsgTypes) {
    if (row.dir == WSQ_DIR_E2V) {
      EXPECT_EQ(row.reply, 0) << row.name;
      continue;
    }
    unsigned expected = row.code + 1;
    for (const Exception &e : exceptions)
      if (e.request == row.code) expected = e.reply;
    EXPECT_EQ(row.reply, expected) << row.name;
    if (row.reply != 0) {
      ASSERT_NE(WsqMsgRow(row.reply), nullptr) << row.name;
      EXPECT_NE(WsqMsgRow(row.reply)->dir, WSQ_DIR_V2E) << row.name;
    }
  }
}

// Each camera range maps onto consecutive viewer codes starting at wsq_first: camera code 20, in
// the range starting at 18, maps to 90 + 2 = 92. The viewer codes may not repeat and must agree
// with the camera TLV converters on both code and value kind. Exactly 103 rows carry a camera
// code, so 0 and 104 have none.
TEST(WsqCodes, CameraCodesPairOneToOneOverOneTo103) {
  // Camera code ranges and the viewer code of their first member.
  struct Range {
    unsigned cam_first, cam_last, wsq_first;
  };
  const Range ranges[] = {{1, 1, 108},    {2, 2, 163},    {3, 3, 109},     {4, 4, 110},   {5, 5, 3},
                          {6, 17, 111},   {18, 24, 90},   {25, 62, 123},   {63, 63, 162}, {64, 73, 167},
                          {74, 87, 179},  {88, 103, 228}};
  std::set<unsigned> viewer_codes;
  for (const Range &r : ranges) {
    for (unsigned cam = r.cam_first; cam <= r.cam_last; ++cam) {
      const WsqCodeRow *row = WsqVarRowForCameraCode(cam);
      ASSERT_NE(row, nullptr) << cam;
      EXPECT_EQ(row->code, r.wsq_first + (cam - r.cam_first)) << cam;
      EXPECT_TRUE(viewer_codes.insert(row->code).second) << cam;
      // The same pairs and value kinds as the camera TLV converters use.
      EXPECT_EQ(P2pTLVVarTypeToWsqTLVVarType(static_cast<int>(cam)), row->code) << cam;
      EXPECT_EQ(WsqCameraKind(*row), P2pTlvValueType(static_cast<int>(cam))) << cam;
    }
  }
  size_t paired = 0;
  for (const WsqCodeRow &row : kWsqVariables) paired += row.cam_code != 0;
  EXPECT_EQ(paired, 103u);
  EXPECT_EQ(WsqVarRowForCameraCode(0), nullptr);
  EXPECT_EQ(WsqVarRowForCameraCode(104), nullptr);
}

TEST(WsqCodes, SecretsAreMaskedAndMatchTheLogsOwnList) {
  // Each listed variable is masked to *** whatever its value.
  for (unsigned var : {3u, 15u, 28u, 94u, 96u, 110u, 133u, 142u, 239u, 240u, 241u}) {
    EXPECT_TRUE(WsqVarIsSecret(var)) << var;
    EXPECT_STREQ(WsqLogText(var, "hunter2"), "***") << var;
  }
  // 500 lies past every table and is not secret.
  for (unsigned var : {1u, 2u, 14u, 91u, 176u, 500u}) EXPECT_FALSE(WsqVarIsSecret(var)) << var;
  EXPECT_STREQ(WsqLogText(2, "001002003"), "001002003");
  // Camera code 5 maps to viewer variable 3 and 24 maps to 96, both secret above; 19 maps to 91,
  // which is not.
  EXPECT_TRUE(WsqCameraCodeIsSecret(5));
  EXPECT_TRUE(WsqCameraCodeIsSecret(24));
  EXPECT_FALSE(WsqCameraCodeIsSecret(19));
  // Passwords, keys, tokens and the FTP, PPPoE, SMTP and NAS account names.
  size_t secrets = 0;
  // The table has 15 secret rows, more than the 11 checked above.
  for (const WsqCodeRow &row : kWsqVariables) secrets += row.secret;
  EXPECT_EQ(secrets, 15u);
}

TEST(WsqCodes, TextLimitsAndMessageDependentForms) {
  EXPECT_EQ(WsqVarRow(WSQ_VAR_CAMID)->text_max, 11);
  EXPECT_EQ(WsqVarRow(WSQ_VAR_VIDEO_PLAY_PASSWORD)->text_max, 19);
  EXPECT_EQ(WsqVarRow(WSQ_VAR_RS485_PRESET)->text_max, 14);
  EXPECT_EQ(WsqVarRow(WSQ_VAR_STOP_REASON)->text_max, 98);
  EXPECT_EQ(WsqVarRow(WSQ_VAR_PNS_DEVICE_ID)->text_max, 199);
  EXPECT_EQ(WsqVarRow(WSQ_VAR_RESOLUTION_X)->order, WSQ_ORDER_BIG);

  // A variable's width and byte order can depend on the message. The model id is a big-endian
  // four-byte value in a play reply but one byte in a settings reply. The media port is in host
  // order in a play request but in network order in a play reply.
  const WsqVarForm model_in_play = WsqVarFormIn(WSQ_VAR_IPCAM_MODEL_ID, WSQ_MSG_PLAY_REP);
  EXPECT_EQ(model_in_play.width, WSQ_W_U32);
  EXPECT_EQ(model_in_play.order, WSQ_ORDER_BIG);
  EXPECT_EQ(WsqVarFormIn(WSQ_VAR_IPCAM_MODEL_ID, WSQ_MSG_GET_SETTINGS_REP).width, WSQ_W_U8);
  EXPECT_EQ(WsqVarFormIn(WSQ_VAR_MEDIA_PORT, WSQ_MSG_PLAY_REQ).order, WSQ_ORDER_HOST);
  EXPECT_EQ(WsqVarFormIn(WSQ_VAR_MEDIA_PORT, WSQ_MSG_PLAY_REP).order, WSQ_ORDER_NET);
  EXPECT_EQ(WsqVarFormIn(WSQ_VAR_CURRENT_TEMPERATURE, WSQ_MSG_TEMPERATURE_IND).width, WSQ_W_U8);
  // A variable with no row has no form, whatever the message.
  EXPECT_EQ(WsqVarFormIn(300, WSQ_MSG_PLAY_REQ).width, WSQ_W_NONE);
}

// ---- Reader: outcome of whole datagrams -------------------------------------------------------

struct ReadCase {
  const char *name;
  Bytes datagram;
  int rc;
  uint16_t msg_type;  // checked when rc is 0
};

class ReaderEdges : public ::testing::TestWithParam<ReadCase> {};

// A failed parse must leave no allocation in the container: both pointers stay null.
TEST_P(ReaderEdges, GivesTheExpectedResult) {
  const ReadCase &c = GetParam();
  Parsed p(c.datagram);
  EXPECT_EQ(p.rc, c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(p.msg.msg_type, c.msg_type);
  } else {
    EXPECT_EQ(p.msg.tlv_blob, nullptr);
    EXPECT_EQ(p.msg.online_camids, nullptr);
  }
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// The cases show these results. -1 is for a datagram too short for a version or with a length
// field of 4, -2 for the version-2 one with length 9, -3 for version 3 and -4 for wrong leading
// bytes. -5 is for a body that overruns, stops short or breaks a value's rules. The short close
// and nop forms end in FE 00 00 and are accepted, the close even with wrong leading bytes; type 17
// is accepted and left to the dispatcher.
const ReadCase kReadCases[] = {
    // The datagram's own edge list.
    {"close_short_form", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF0, 0xFE, 0x00, 0x00}, 0, 240},
    {"nop_short_form", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF3, 0xFE, 0x00, 0x00}, 0, 243},
    {"play_same_bytes_read_normally", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0x03, 0xFE, 0x00, 0x00}, 0, 3},
    {"ping", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00}, 0, 56},
    {"v1_length_4", {0xAB, 0xCD, 0x00, 0x04, 0x01, 0x38, 0xFE, 0x01}, -1, 0},
    {"v2_length_9", {0xAB, 0xCD, 0x00, 0x09, 0x02, 0x00, 0x38, 0x00, 0xFE, 0x00, 0x01, 0x00, 0x00}, -2, 0},
    {"version_3", {0xAB, 0xCD, 0x00, 0x05, 0x03, 0x38, 0xFE, 0x01, 0x00}, -3, 0},
    {"wrong_magic", {0xAB, 0xCE, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00}, -4, 0},
    {"wrong_magic_short_form_close", {0xAB, 0xCE, 0x00, 0x05, 0x01, 0xF0, 0xFE, 0x00, 0x00}, 0, 240},
    {"last_tlv_not_closing", V1(5, Tlv(1, {2})), -5, 0},
    {"v2_ping_window_5",
     {0xAB, 0xCD, 0x00, 0x0D, 0x02, 0x00, 0x38, 0x00, 0x01, 0x00, 0x01, 0x05, 0x00, 0xFE, 0x00, 0x01, 0x00}, 0, 56},
    {"v2_last_tlv_not_closing",
     {0xAB, 0xCD, 0x00, 0x0D, 0x02, 0x00, 0x38, 0x00, 0x01, 0x00, 0x01, 0x05, 0x00, 0x01, 0x00, 0x01, 0x00}, -5, 0},
    {"unknown_type_taken_for_the_dispatcher", V1(17, kEnd), 0, 17},
    // Hostile rows.
    {"too_short_for_a_version", {0xAB, 0xCD, 0x00, 0x05}, -1, 0},
    {"empty", {}, -1, 0},
    {"length_field_beyond_arrival", {0xAB, 0xCD, 0x00, 0x20, 0x01, 0x38, 0xFE, 0x01, 0x00}, -5, 0},
    {"short_form_cut_short", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF0, 0xFE}, -5, 0},
    {"tlv_value_past_end", V1(3, Cat({{0x02, 0x09}, Str("001"), kEnd})), -5, 0},
    {"v2_tlv_header_cut", {0xAB, 0xCD, 0x00, 0x0A, 0x02, 0x00, 0x38, 0x00, 0x01, 0x00, 0x01, 0x05, 0x00, 0x07}, -5, 0},
    {"lone_byte_after_last_tlv", V1(3, Cat({Tlv(1, {1}), {0x02}})), -5, 0},
    {"pending_length_beyond_what_remains", V1(253, Cat({Tlv(102, {0x01, 0x2C}), {0xF9, 0x2C}, Repeat(7, 44), kEnd})),
     -5, 0},
    {"audio_short_of_800", V1(144, Cat({Tlv(1, {0}), {0xB2, 0x20}, Repeat(1, 799)})), -5, 0},
    {"patrol_count_49", V1(67, Cat({Tlv(81, StrZ("2-a-")), kEnd})), -5, 0},
    {"patrol_points_missing", V1(67, Cat({Tlv(81, StrZ("1-5-ab")), kEnd})), -5, 0},
    {"camid_list_without_count", V1(167, Cat({Tlv(251, Str("001002003")), kEnd})), -5, 0},
    {"camid_list_shorter_than_count", V1(167, Cat({Tlv(250, {2}), Tlv(251, Str("001002003")), kEnd})), -5, 0},
    {"camid_list_bad_id", V1(167, Cat({Tlv(250, {1}), Tlv(251, Str("000002003")), kEnd})), -5, 0},
    {"camid_count_raised_after_list",
     V1(167, Cat({Tlv(250, {1}), Tlv(251, Str("001002003")), Tlv(250, {200}), kEnd})), -5, 0},
    {"integer_value_too_short", V1(3, Cat({Tlv(4, {5}), kEnd})), -5, 0},
    {"scene_event_too_short", V1(167, Cat({Tlv(216, Repeat(1, 24)), kEnd})), -5, 0},
    {"block_freed_when_a_later_tlv_fails", V1(253, Cat({Tlv(249, {1, 2, 3}), {0x01, 0x05}})), -5, 0},
};

// Each case runs under its own name, so a failure names its datagram.
INSTANTIATE_TEST_SUITE_P(Datagrams, ReaderEdges, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// ---- Reader: what lands in the container ------------------------------------------------------

TEST(WsqReader, PlayRequestFillsItsFields) {
  // The port goes in host order and must come back equal; the resolution bytes 05 00 read
  // big-endian as 1280.
  const uint16_t port = 45000;
  Bytes port_host(2);
  memcpy(port_host.data(), &port, 2);
  // Variable 209 with value 1 shows up as WSQ_FLAG_PLAY_MOBILE, and variable 11's four bytes are
  // kept in arrival order.
  Parsed p(V1(WSQ_MSG_PLAY_REQ, Cat({Tlv(1, {3}), Tlv(2, StrZ("001002003")), Tlv(3, StrZ("secret")), Tlv(209, {1}),
                                     Tlv(8, port_host), Tlv(4, {0x05, 0x00}), Tlv(11, {127, 0, 0, 2}), kEnd})));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.msg.msg_type, WSQ_MSG_PLAY_REQ);
  EXPECT_EQ(p.msg.window_no, 3);
  EXPECT_STREQ(p.msg.cam_id_str, "001002003");
  EXPECT_STREQ(p.msg.ipc_passwd, "secret");
  EXPECT_EQ(p.msg.flags & WSQ_FLAG_PLAY_MOBILE, WSQ_FLAG_PLAY_MOBILE);
  EXPECT_EQ(p.msg.media_port, port);
  EXPECT_EQ(p.msg.resolution_x, 1280);
  const uint8_t addr[4] = {127, 0, 0, 2};
  EXPECT_EQ(memcmp(&p.msg.ipc_lan_ip, addr, 4), 0);
}

// Each value is sent as x's without a NUL and cut to what its field holds. Variable 3 keeps 19 of
// 30, the camera id 11 of 12, variable 77 14 of 20 and the stop reason 98 of 200. Both
// wifi_wpa_key and wifi_wep_key are kept whole.
TEST(WsqReader, TextsAreCutAtTheFieldAndAlwaysTerminated) {
  struct Case {
    uint8_t var;
    size_t chars_sent;
    size_t kept;
    const char *(*field)(const INTERNAL_MSG_CONTAINER_T &);
  };
  const Case cases[] = {
      {3, 30, 19, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.ipc_passwd; }},
      {2, 12, 11, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.cam_id_str; }},
      {77, 20, 14, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.rs485_preset; }},
      {96, 63, 63, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.wifi_wpa_key; }},
      {94, 26, 26, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.wifi_wep_key; }},
      {224, 200, 98, [](const INTERNAL_MSG_CONTAINER_T &m) -> const char * { return m.stop_reason; }},
  };
  for (const Case &c : cases) {
    // Sent without a NUL: only the value's own bytes may be read.
    Parsed p(V1(WSQ_MSG_STOP_REQ, Cat({Tlv(c.var, Repeat('x', c.chars_sent)), kEnd})));
    ASSERT_EQ(p.rc, 0) << int(c.var);
    EXPECT_EQ(std::string(c.field(p.msg)), std::string(c.kept, 'x')) << int(c.var);
  }
  // A value shorter than its NUL-less field keeps only what came.
  Parsed p(V1(WSQ_MSG_PLAY_REQ, Cat({Tlv(3, Str("abc")), Tlv(1, {1}), kEnd})));
  ASSERT_EQ(p.rc, 0);
  // The password is followed directly by the window TLV; reading only the value's three bytes
  // keeps that TLV out of the text.
  EXPECT_STREQ(p.msg.ipc_passwd, "abc");
}

// The writer announces a block over 255 bytes with variable 102 carrying 300 big-endian (01 2C).
// It then writes the block's type 0xF9 with only the low length byte, 0x2C. The reader takes the
// full 300 bytes from the announcement.
TEST(WsqReader, LongBlockArrivesBehindItsRealLength) {
  Bytes blob(300);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
  uint8_t buf[400];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_ANY_SETTINGS_REQ);
  const int n = w.U8(WSQ_VAR_WINDOW_NO, 7).Bytes(WSQ_VAR_P2P_TLV_DATA, blob.data(), blob.size()).Finish();
  // 6 header, 3 window TLV, 4 length announcement, 2 + 300 block and 3 closing make 318 bytes.
  ASSERT_EQ(n, 6 + 3 + 4 + 302 + 3);
  const Bytes head = {0x66, 0x02, 0x01, 0x2C, 0xF9, 0x2C};
  // The announcement begins right after the header and the window TLV.
  EXPECT_EQ(Bytes(buf + 9, buf + 15), head);

  Parsed p(Bytes(buf, buf + n));
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.msg.tlv_blob_len, 300u);
  EXPECT_EQ(Bytes(p.msg.tlv_blob, p.msg.tlv_blob + 300), blob);
  EXPECT_EQ(p.msg.window_no, 7);
}

// The text is sequence-count-points with a one-character count: "3-9-123456789" stores nine points
// for sequence 3. Only sequences 0 to 3 exist, and a rejected text stores nothing while the
// datagram still parses. The read cases show that a count of 'a', or fewer points than the count,
// fails the whole datagram instead.
TEST(WsqReader, PatrolSequenceText) {
  struct Case {
    const char *text;
    int seq;  // -1: nothing stored
    int count;
    const char *points;
  };
  const Case cases[] = {
      {"2-3-abc", 2, 3, "abc"},
      {"0-0-", 0, 0, ""},
      {"3-9-123456789", 3, 9, "123456789"},
      {"2-13-abc", -1, 0, ""},  // count written with two characters: logged, not stored
      {"7-3-abc", -1, 0, ""},   // no such sequence: ignored
  };
  for (const Case &c : cases) {
    Parsed p(V1(WSQ_MSG_RS485_SET_PATROL_REQ, Cat({Tlv(1, {0}), Tlv(81, StrZ(c.text)), kEnd})));
    ASSERT_EQ(p.rc, 0) << c.text;
    // Every sequence the text does not name must keep count 0.
    for (int s = 0; s < 4; ++s) {
      if (s == c.seq) {
        EXPECT_EQ(p.msg.patrol_seq_count[s], c.count) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.msg.patrol_seq_points[s]), c.count), c.points) << c.text;
      } else {
        EXPECT_EQ(p.msg.patrol_seq_count[s], 0) << c.text << " seq " << s;
      }
    }
  }
}

TEST(WsqReader, TalkBackAudioEndsTheWalk) {
  Bytes audio(800);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i);
  // Announced with the low byte of 800; a window TLV after the audio must not be read.
  Parsed p(V1(WSQ_MSG_AUDIO_DATA_REQ, Cat({Tlv(1, {4}), {0xB2, 0x20}, audio, Tlv(1, {9}), kEnd})));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.msg.window_no, 4);
  ASSERT_EQ(p.msg.has_audio_data, 1);
  // 0xB2 is variable 178, the audio, and its length byte 0x20 is the low byte of 800 (0x320), yet
  // exactly 800 bytes are taken.
  EXPECT_EQ(Bytes(p.msg.audio_data, p.msg.audio_data + 800), audio);
}

// Each nine-digit id becomes three bytes, each three-digit group less one: "002003004" gives 1 2
// 3. Variable 250 gives the count and must come before the list; the scene event holds 25 bytes.
TEST(WsqReader, CameraIdListsBecomeThreeByteIds) {
  Parsed scene(V1(WSQ_MSG_ZWAVE_SCENE_EVENT_REQ,
                  Cat({Tlv(250, {2}), Tlv(251, Str("001002003002003004")), Tlv(216, Repeat(5, 25)), kEnd})));
  ASSERT_EQ(scene.rc, 0);
  ASSERT_EQ(scene.msg.camid_count, 2);
  ASSERT_NE(scene.msg.camid_list, nullptr);
  EXPECT_EQ(Bytes(scene.msg.camid_list, scene.msg.camid_list + 6), (Bytes{0, 1, 2, 1, 2, 3}));
  ASSERT_NE(scene.msg.scene_event, nullptr);
  EXPECT_EQ(Bytes(scene.msg.scene_event, scene.msg.scene_event + 25), Repeat(5, 25));

  // In an online check each variable 2 is one camera; one that does not convert is skipped.
  for (uint8_t type : {WSQ_MSG_CAMID_ONLINE_STATUS_REQ, WSQ_MSG_CHECK_NIC_AND_ONLINE_STATUS_REQ}) {
    Parsed check(V1(type, Cat({Tlv(2, StrZ("001001001")), Tlv(2, StrZ("12345")), Tlv(2, StrZ("256256256")), kEnd})));
    ASSERT_EQ(check.rc, 0);
    ASSERT_EQ(check.msg.online_camid_count, 2);
    EXPECT_EQ(Bytes(check.msg.online_camids, check.msg.online_camids + 6), (Bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_STREQ(check.msg.cam_id_str, "");
  }
}

// Several TLVs fold into flags and into rs485_bits, which here is 0x1 | 0x2 | (2 << 2) = 11. An
// empty value (variable 200) is accepted, and variables 227, 166 and 13 are kept in arrival byte
// order.
TEST(WsqReader, FlagsBitsAndOneShotRequests) {
  Parsed p(V1(WSQ_MSG_ANY_SETTINGS_REQ, Cat({Tlv(32, {1}), Tlv(248, {5}), Tlv(82, {3}), Tlv(83, {1}), Tlv(79, {6}),
                                             Tlv(200, {}), Tlv(225, {0}), Tlv(227, {0, 0, 1, 2}), Tlv(33, {1}),
                                             Tlv(166, {0x80, 0x01}), Tlv(13, {0x1F, 0x90}), kEnd})));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.msg.flags, WSQ_FLAG_DO_NOT_RESTART_AFTER_UPGRADE | WSQ_FLAG_ANY_SETTINGS_WRITE);
  EXPECT_EQ(p.msg.rs485_bits, 0x1 | 0x2 | (2 << 2));
  EXPECT_EQ(p.msg.wan_ip_ipc, 1);
  EXPECT_EQ(p.msg.wan_ip_my, 1);
  EXPECT_EQ(Bytes(p.msg.playback_file_name, p.msg.playback_file_name + 4), (Bytes{0, 0, 1, 2}));
  const uint8_t trigger[2] = {0x80, 0x01};
  EXPECT_EQ(memcmp(&p.msg.push_trigger_source, trigger, 2), 0);
  const uint8_t port[2] = {0x1F, 0x90};
  EXPECT_EQ(memcmp(&p.msg.ap_listen_port, port, 2), 0);

  // Variable 32 with value 2, in an upgrade request, sets no flag.
  Parsed q(V1(WSQ_MSG_UPGRADE_IPCAM_REQ, Cat({Tlv(32, {2}), kEnd})));
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.msg.flags, 0);
}

// A second block of the same variable replaces the first, so only its two bytes remain.
TEST(WsqReader, RepeatedBlockReplacesTheFirst) {
  Parsed p(V1(WSQ_MSG_ANY_SETTINGS_REQ, Cat({Tlv(249, {1, 2, 3}), Tlv(249, {9, 8}), Tlv(215, Repeat(4, 64)), kEnd})));
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.msg.tlv_blob_len, 2u);
  EXPECT_EQ(Bytes(p.msg.tlv_blob, p.msg.tlv_blob + 2), (Bytes{9, 8}));
  ASSERT_EQ(p.msg.trigger_records_len, 64u);
  EXPECT_EQ(p.msg.trigger_records[63], 4);
}

// Release frees the block and resets the fields, so the pointer, window and type all read as zero
// afterwards.
TEST(WsqReader, ReleaseFreesAndZeroes) {
  INTERNAL_MSG_CONTAINER_T msg{};
  const Bytes d = V1(WSQ_MSG_ANY_SETTINGS_REQ, Cat({Tlv(1, {7}), Tlv(249, {1, 2, 3}), kEnd}));
  ASSERT_EQ(ParseRxInternalMsg_v2(&msg, d.data(), d.size()), 0);
  ASSERT_NE(msg.tlv_blob, nullptr);
  ReleaseInternalMsgContainer(&msg);
  EXPECT_EQ(msg.tlv_blob, nullptr);
  EXPECT_EQ(msg.window_no, 0);
  EXPECT_EQ(msg.msg_type, 0);
}

// ---- Writer -----------------------------------------------------------------------------------

struct GoldenCase {
  const char *name;
  unsigned type;
  uint8_t window;
  uint8_t failed;
  uint8_t reason;
  Bytes expected;
};

class GenericReply : public ::testing::TestWithParam<GoldenCase> {};

// In each golden case a reply is the header, the window TLV (type 1), the failed-flag TLV (type
// 9), the reason TLV (type 10) only when failed, and the closing TLV. The length field is the size
// less 4: 11 for 15 bytes and 14 for 18.
TEST_P(GenericReply, ByteForByte) {
  const GoldenCase &c = GetParam();
  uint8_t buf[500];
  memset(buf, 0xEE, sizeof buf);
  const int n = WsqWriteNormalReply(buf, sizeof buf, c.type, c.window, c.failed, c.reason);
  ASSERT_EQ(n, static_cast<int>(c.expected.size()));
  EXPECT_EQ(Bytes(buf, buf + n), c.expected);
  // Nothing stale behind the datagram either.
  EXPECT_EQ(buf[n], 0);
}

// The type byte is the given type as it stands: 56 goes out as 0x38 and 241 as 0xF1.
const GoldenCase kGoldenCases[] = {
    {"ping_reply", 56, 0, 0, 0, {0xAB, 0xCD, 0x00, 0x0B, 0x01, 0x38, 0x01, 0x01, 0x00, 0x09, 0x01, 0x00, 0xFE, 0x01, 0x00}},
    {"pause_reply_window_2", 6, 2, 0, 0,
     {0xAB, 0xCD, 0x00, 0x0B, 0x01, 0x06, 0x01, 0x01, 0x02, 0x09, 0x01, 0x00, 0xFE, 0x01, 0x00}},
    {"failed_window_6_reason_3", 4, 6, 1, ERR_CONNECT_FAILED,
     {0xAB, 0xCD, 0x00, 0x0E, 0x01, 0x04, 0x01, 0x01, 0x06, 0x09, 0x01, 0x01, 0x0A, 0x01, 0x03, 0xFE, 0x01, 0x00}},
    {"failed_upgrade_reply", 26, 6, 1, 3,
     {0xAB, 0xCD, 0x00, 0x0E, 0x01, 0x1A, 0x01, 0x01, 0x06, 0x09, 0x01, 0x01, 0x0A, 0x01, 0x03, 0xFE, 0x01, 0x00}},
    {"close_reply", 241, 0, 0, 0,
     {0xAB, 0xCD, 0x00, 0x0B, 0x01, 0xF1, 0x01, 0x01, 0x00, 0x09, 0x01, 0x00, 0xFE, 0x01, 0x00}},
};

INSTANTIATE_TEST_SUITE_P(Golden, GenericReply, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase> &info) { return std::string(info.param.name); });

// Sizes of exactly 15 and 18 fit; one byte less refuses the whole reply, as does a null buffer.
TEST(WsqWriter, RefusesWhatDoesNotFit) {
  uint8_t buf[64];
  EXPECT_EQ(WsqWriteNormalReply(buf, 14, 56, 0, 0, 0), -1);
  EXPECT_EQ(WsqWriteNormalReply(buf, 15, 56, 0, 0, 0), 15);
  EXPECT_EQ(WsqWriteNormalReply(buf, 17, 4, 6, 1, 3), -1);
  EXPECT_EQ(WsqWriteNormalReply(buf, 18, 4, 6, 1, 3), 18);
  EXPECT_EQ(WsqWriteNormalReply(nullptr, 64, 56, 0, 0, 0), -1);

  // A block larger than the room: nothing written, the datagram refused.
  uint8_t small[32];
  memset(small, 0xEE, sizeof small);
  Bytes block(40, 1);
  // Once a TLV does not fit, the writer stays failed, and Finish clears the buffer rather than
  // leave part of a datagram.
  WsqWriter w(small, sizeof small, 79);
  w.U8(WSQ_VAR_WINDOW_NO, 1).Bytes(WSQ_VAR_RECORDED_FILE_NAMES, block.data(), block.size());
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.Finish(), -1);
  EXPECT_EQ(small[sizeof small - 1], 0);  // cleared, never written past

  // A text over 254 characters cannot be carried by a one-byte length.
  uint8_t big[600];
  WsqWriter t(big, sizeof big, 228);
  t.Text(WSQ_VAR_CONNECTION_STATUS_TEXT, std::string(255, 'a').c_str());
  EXPECT_EQ(t.Finish(), -1);
}

// The size is 38: 6 header, 3 window, 12 for the camera id (type, length and nine characters with
// their NUL), 4 resolution, 4 media port, 6 address and 3 closing; the empty password adds
// nothing.
TEST(WsqWriter, IntegersTextsAndRoundTrip) {
  uint8_t buf[200];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_PLAY_REQ);
  w.U8(WSQ_VAR_WINDOW_NO, 5)
      .Text(WSQ_VAR_CAMID, "001002003")
      .Text(WSQ_VAR_VIDEO_PLAY_PASSWORD, "")  // an empty text is left out
      .U16(WSQ_VAR_RESOLUTION_X, 640, WSQ_ORDER_BIG)
      .U16(WSQ_VAR_MEDIA_PORT, 41000)
      .U32(WSQ_VAR_CAMERA_LAN_IP, 0x7F000002, WSQ_ORDER_NET);
  const int n = w.Finish();
  ASSERT_GT(n, 0);
  EXPECT_EQ(size_t(n), 6 + 3 + 12 + 4 + 4 + 6 + 3u);
  // The length field again equals the size less the first four bytes.
  EXPECT_EQ(size_t((buf[2] << 8) | buf[3]), size_t(n) - 4);
  // At offset 21 sits the resolution: variable 4, length 2, 640 big-endian as 02 80. At offset 29
  // sits the address in network order, 127 0 0 2.
  EXPECT_EQ(Bytes(buf + 21, buf + 25), (Bytes{4, 2, 0x02, 0x80}));
  EXPECT_EQ(Bytes(buf + 29, buf + 35), (Bytes{11, 4, 127, 0, 0, 2}));

  Parsed p(Bytes(buf, buf + n));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.msg.window_no, 5);
  EXPECT_STREQ(p.msg.cam_id_str, "001002003");
  // The omitted password reads back as an empty text.
  EXPECT_STREQ(p.msg.ipc_passwd, "");
  EXPECT_EQ(p.msg.resolution_x, 640);
  EXPECT_EQ(p.msg.media_port, 41000);
}

}  // namespace
