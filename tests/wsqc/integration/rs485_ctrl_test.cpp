// RS-485 pan, tilt and patrol on a model-10 window: the datagrams as the camera unscrambles them,
// the settings report as the viewer receives it, the answers' effects on the media slot, and the
// patrol replies of the other pan/tilt cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera/control_ops.h"
#include "streams/media_channel.h"
#include "jobs/osr_request.h"
#include "sdcard_fixture.h"
#include "local/wsq_msg.h"

namespace sd_test {
namespace {

// Drives the RS-485 pan, tilt and patrol path of one window's media slot in both directions.
// Requests built by RS485ControlMsg2IPC, GetRS485AllSettings and SetRS485PatrolSettings are read
// back off the camera socket, with the part after the four-byte 0x99 marker unscrambled so byte
// indexes match the wire. Hand-made answers and 994-byte settings reports go into ProcessRS485Data
// or SendPatrolReply2OSR, and the viewer messages they cause are checked TLV by TLV. The engine
// moves the slot's control_state as each exchange starts and ends, so every step first sets the
// state it expects to start from.
class Rs485Test : public EngineFixture {
 protected:
  // Window 0 gets the given model id, defaulting to 10, and a media slot in STATE_MEDIA whose
  // control state is keep-alive, the idle state the request builders start from.
  SOCKFD_INFO_NAME *Window(uint8_t model = 10) {
    INTERNAL_SOCK_T &w = SdWindow(0, 0);
    w.win_mode = 0x20;
    w.cam_register_info.model_id = model;
    SOCKFD_INFO_NAME *slot = MediaSlot(0, STATE_MEDIA);
    slot->control_state = STATE_KEEP_ALIVE;
    return slot;
  }

  // Zero-initialised, so any field a row does not set, such as the direction or the preset name,
  // goes to the engine as 0.
  INTERNAL_MSG_CONTAINER_T Request(uint16_t type) {
    INTERNAL_MSG_CONTAINER_T m{};
    m.msg_type = type;
    m.window_no = 0;
    return m;
  }

  // The one datagram the camera got, whole (marker included) with the part after the marker
  // unscrambled.
  Bytes Sent(size_t want_len) {
    // Exactly one datagram is expected; a second would mean the engine sent a resend or an extra
    // request.
    auto all = Drain(camera_);
    EXPECT_EQ(all.size(), 1u);
    if (all.empty()) return {};
    Bytes d = all[0];
    EXPECT_EQ(d.size(), want_len);
    // Only the part after the marker is scrambled; it is unscrambled in a copy and written back so
    // that d[7] is the opcode, d[9] the sender and d[13..16] the OSR ID.
    Bytes inner(d.begin() + 4, d.end());
    EXPECT_TRUE(peer::Unscramble(inner));
    std::copy(inner.begin(), inner.end(), d.begin() + 4);
    return d;
  }

  // A camera answer of `len` bytes (marker included), unscrambled, with header fields.
  Bytes Answer485(uint8_t op, size_t len, uint8_t sender = 0x77) {
    // Layout after the 0x99 marker: d[5] is the length past the marker, d[6] the sequence, d[7]
    // the opcode, d[9] the sender, d[10..12] the camera ID and d[13..16] the OSR ID. The byte
    // length wraps, so a 994-byte report carries 990 mod 256 = 222.
    Bytes d(len, 0);
    for (int i = 0; i < 4; ++i) d[i] = 0x99;
    d[4] = 0x21;
    d[5] = static_cast<uint8_t>(len - 4);
    d[7] = op;
    d[8] = 1;
    d[9] = sender;
    memcpy(d.data() + 10, kCamId, 3);
    memcpy(d.data() + 13, kSlotOsr, 4);
    return d;
  }

  // A settings report: enabled, controllable, speed 4, `presets` names "preset-<i>" (or `name`
  // for every one), stay time 9, 78 = 2, 79 = 3, sequence i holding `counts[i]` points 1, 2, 3...
  Bytes Report(uint8_t presets, uint8_t enabled = 1, uint8_t motor = 1, const char *name = nullptr,
               std::array<uint8_t, 4> counts = {2, 0, 48, 1}) {
    // Body offsets: 17 enabled, 21 motor, 22 speed, 23 preset count, 24..791 forty-eight 16-byte
    // names, 792..794 stay time and the two further fields, 796..799 the counts, 800..991 four
    // sequences of 48 points each.
    Bytes d = Answer485(RS485_SETTINGS_REP_OP, 994);
    d[17] = enabled;
    d[21] = motor;
    d[22] = 4;
    d[23] = presets;
    for (int i = 0; i < 48; ++i) {
      std::string n = name != nullptr ? name : "preset-" + std::to_string(i);
      // The name is copied without a terminator, so a 16-character name fills its field with no
      // NUL.
      memcpy(d.data() + 24 + 16 * i, n.data(), std::min<size_t>(16, n.size()));
    }
    d[792] = 9;
    d[793] = 2;
    d[794] = 3;
    for (int i = 0; i < 4; ++i) {
      d[796 + i] = counts[i];
      // All 48 points are written whatever the count, so a reply can only be right if it cuts each
      // sequence at its count, capped at 48.
      for (int j = 0; j < 48; ++j) d[800 + 48 * i + j] = static_cast<uint8_t>((j + i) % 10);
    }
    return d;
  }
};

// Every byte after the header: the named ones as given, all others zero.
void ExpectOnly(const Bytes &d, const std::map<size_t, uint8_t> &named) {
  // Starts at the first body byte, and the last two bytes are not checked; because Sent() reads
  // txMsg pre-filled with 0xEE, any byte the builder left unwritten shows up here as 0xEE rather
  // than 0.
  for (size_t i = 17; i + 2 < d.size(); ++i) {
    auto it = named.find(i);
    EXPECT_EQ(d[i], it == named.end() ? 0 : it->second) << "byte " << i;
  }
}

TEST_F(Rs485Test, MovesAndPatrolCommandsBecomeControlDatagrams) {
  SOCKFD_INFO_NAME *slot = Window();
  struct Row {
    const char *name;
    uint16_t type;
    uint8_t direction, command, bits, points, speed;
    const char *preset;
    int rc;
    std::map<size_t, uint8_t> bytes;  // besides the header
    bool awaits;
  };
  // Type 32 rows are pan and tilt moves and type 33 rows are patrol commands. Directions 6, 5 and
  // 10 are expected as codes 1, 5 and 5, while 4 and 11 are refused with -12. Only the rows marked
  // as awaiting an answer leave the slot waiting for the camera.
  const std::vector<Row> rows = {
      {"up", 32, 6, 0, 0, 0, 3, "", 0, {{17, 1}}, false},
      {"center", 32, 5, 0, 0, 0, 3, "", 0, {{17, 5}}, false},
      {"direction 10", 32, 10, 0, 0, 0, 3, "", 0, {{17, 5}}, false},
      {"direction 4", 32, 4, 0, 0, 0, 3, "", -12, {}, false},
      {"direction 11", 32, 11, 0, 0, 0, 3, "", -12, {}, false},
      {"run", 33, 0, 2, 0, 0, 0, "", 0, {{17, 14}}, true},
      {"stop", 33, 0, 3, 0, 0, 0, "", 0, {{17, 15}}, true},
      {"go to point", 33, 0, 7, 0, 4, 0, "", 0, {{17, 11}, {23, 4}}, true},
      {"speed", 33, 0, 8, 0, 0, 7, "", 0, {{17, 6}, {22, 7}}, true},
      {"zoom in", 33, 0, 9, 1, 0, 0, "", 0, {{17, 7}}, false},
      {"zoom out", 33, 0, 9, 0, 0, 0, "", 0, {{17, 8}}, false},
      {"focus near", 33, 0, 10, 2, 0, 0, "", 0, {{17, 9}}, false},
      {"focus far", 33, 0, 10, 0, 0, 0, "", 0, {{17, 10}}, false},
      {"delete preset", 33, 0, 11, 0, 2, 0, "", 0, {{17, 13}, {23, 2}}, true},
      {"add preset", 33, 0, 12, 0, 0, 0, "fourteen-chars", 0,
       {{17, 12}, {24, 'f'}, {25, 'o'}, {26, 'u'}, {27, 'r'}, {28, 't'}, {29, 'e'}, {30, 'e'}, {31, 'n'},
        {32, '-'}, {33, 'c'}, {34, 'h'}, {35, 'a'}, {36, 'r'}, {37, 's'}},
       true},
      {"add preset without name", 33, 0, 12, 0, 0, 0, "", -11, {}, false},
      {"unknown command", 33, 0, 5, 0, 0, 0, "", -12, {}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    INTERNAL_MSG_CONTAINER_T m = Request(row.type);
    m.motor_direction = row.direction;
    m.rs485_command = row.command;
    m.rs485_bits = row.bits;
    m.patrol_points = row.points;
    m.moving_speed = row.speed;
    CopyTextBounded(m.rs485_preset, sizeof m.rs485_preset, row.preset);
    // Reset for each row, since a previous row may have left the slot in the patrol state or with
    // resends pending.
    slot->control_state = STATE_KEEP_ALIVE;
    slot->reTx_cnt = 0;
    memset(slot->txMsg, 0xEE, sizeof slot->txMsg);
    // The state passed in is not simply adopted: the test expects a move such as "up" to end in
    // keep-alive even though STATE_MOTOR_CONTROL is passed.
    const uint8_t next = row.type == 32 ? STATE_MOTOR_CONTROL : STATE_MOTOR_PATROL_CONTROL;
    ASSERT_EQ(RS485ControlMsg2IPC(slot, 0, 0, next, &m), row.rc);
    // Refused requests (-12 for an unknown direction or command, -11 for an unnamed preset) must
    // send nothing at all.
    if (row.rc != 0) {
      EXPECT_TRUE(Drain(camera_).empty());
      continue;
    }
    // 76 bytes on the wire: the 4-byte marker plus 72, which d[5] repeats.
    Bytes d = Sent(76);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0x99, 0x99, 0x99, 0x99}));
    EXPECT_EQ(d[5], 72);
    EXPECT_EQ(d[6], slot->seq_no);
    EXPECT_EQ(d[7], RS485_CONTROL_OP);
    EXPECT_EQ(d[8], 1);
    // 0x88 is the sender byte the engine writes; answers carrying it are dropped in the rejection
    // test below.
    EXPECT_EQ(d[9], 0x88);
    EXPECT_EQ(Bytes(d.begin() + 13, d.begin() + 17), Bytes(kSlotOsr, kSlotOsr + 4));
    ExpectOnly(d, row.bytes);
    // Commands that await an answer get 3 resends and switch to the patrol state; the others get 5
    // and stay in keep-alive.
    EXPECT_EQ(slot->reTx_cnt, row.awaits ? 3 : 5);
    EXPECT_EQ(slot->control_state, row.awaits ? STATE_MOTOR_PATROL_CONTROL : STATE_KEEP_ALIVE);
  }
  // No row, success or failure, sends anything to the viewer.
  EXPECT_TRUE(ViewerMessages().empty());
}

// A model-10 window does not send the patrol-settings read to the camera; the viewer receives the
// failed reply at once, with TLV 9 = 1 and reason TLV 10 = 3.
TEST_F(Rs485Test, PatrolSettingsReadHasNoCodeAndIsAnsweredFailed) {
  SOCKFD_INFO_NAME *slot = Window();
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_GET_PATROL_SETTINGS_REQ);
  m.rs485_command = 162;
  // The route a viewer's 35 takes: the control operation over the media channel.
  EXPECT_EQ(ControlMsg2IPCOverMediaCH(slot, 0, GET_PATROL_SETTINGS_OP, STATE_GET_PATROL_SETTINGS, &m), -12);
  EXPECT_TRUE(Drain(camera_).empty());
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_GET_PATROL_SETTINGS_REP);
  EXPECT_EQ(msgs[0].U8(9), 1);
  EXPECT_EQ(msgs[0].U8(10), 3);
}

TEST_F(Rs485Test, SettingsReadAndPatrolWriteForms) {
  SOCKFD_INFO_NAME *slot = Window();
  memset(slot->txMsg, 0xEE, sizeof slot->txMsg);
  // The viewer read (true) leaves control state 31 and the notice read (false) leaves 30;
  // SettingsReportBecomesReplyOrNotice shows these two states choose between the reply and the
  // notice.
  ASSERT_EQ(GetRS485AllSettings(slot, -1, true), 0);
  Bytes d = Sent(1028);
  // 1028 bytes is the marker plus 1024, and 1024 mod 256 gives 0 for the one-byte length.
  EXPECT_EQ(d[5], 0) << "the length byte of a 1,024-byte datagram";
  EXPECT_EQ(d[7], RS485_GET_SETTINGS_OP);
  ExpectOnly(d, {});
  EXPECT_EQ(slot->control_state, 31);
  ASSERT_EQ(GetRS485AllSettings(slot, -1, false), 0);
  Sent(1028);
  EXPECT_EQ(slot->control_state, 30);

  // Counts go to bytes 20..23 and sequence i's points start at 24 + 48 * i, so sequence 2 starts
  // at 120. The ASCII digits '7' and '0' go out as the values 7 and 0, and only nonzero bytes
  // appear in the expected map.
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_RS485_SET_PATROL_REQ);
  m.patrol_stay_time = 12;
  m.rs485_bits = 0x0C;
  m.patrol_seq_count[0] = 2;
  m.patrol_seq_points[0][0] = '7';
  m.patrol_seq_points[0][1] = '0';
  m.patrol_seq_count[2] = 48;
  for (int j = 0; j < 48; ++j) m.patrol_seq_points[2][j] = static_cast<uint8_t>('0' + j % 10);
  ASSERT_EQ(SetRS485PatrolSettings(slot, &m), 0);
  d = Sent(228);
  EXPECT_EQ(d[5], 224);
  EXPECT_EQ(d[7], RS485_SET_PATROL_OP);
  std::map<size_t, uint8_t> want = {{18, 12}, {19, 3}, {20, 2}, {22, 48}, {24, 7}};
  for (int j = 0; j < 48; ++j)
    if (j % 10 != 0) want[24 + 96 + j] = static_cast<uint8_t>(j % 10);
  ExpectOnly(d, want);
  // A written patrol leaves state 34 with 3 resends, waiting for the camera's patrol answer.
  EXPECT_EQ(slot->control_state, 34);
  EXPECT_EQ(slot->reTx_cnt, 3);
}

// Over a tunnel every form is 10 bytes longer than its direct form (86, 1038 and 238 against 76,
// 1028 and 228). A plain prefix carries the tunnel ID, 0x22, the opcode and the magic ID, then the
// 0x99 marker at 10..13 and an unscrambled inner datagram from byte 14. Each form also has its own
// tunnel control state.
TEST_F(Rs485Test, TunnelCarriedFormsCarryThePrefixUnscrambled) {
  Window();
  const int tunnel = Bound("127.0.0.1");
  SOCKFD_INFO_NAME *slot = windowInfo[0].sock_info[1];
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot->tunnel_id = 0xA0B0C0D0;
  slot->magic_id = 7;
  slot->peer_addr = Addr("127.0.0.1", PortOf(tunnel));
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_MOTOR_PATROL_CONTROL_REQ);
  m.rs485_command = 2;
  struct Row {
    const char *name;
    std::function<int()> send;
    size_t len;
    uint8_t op;
    uint8_t control_state;
  };
  // The lambdas capture slot and m by reference; the command and the patrol write both reuse m
  // with rs485_command 2.
  const std::vector<Row> rows = {
      {"command", [&] { return RS485ControlMsg2IPC(slot, 0, 0, STATE_KEEP_ALIVE, &m); }, 86, RS485_CONTROL_OP,
       STATE_HT_KEEP_ALIVE},
      {"settings read", [&] { return GetRS485AllSettings(slot, 0, true); }, 1038, RS485_GET_SETTINGS_OP, 180},
      {"settings notice read", [&] { return GetRS485AllSettings(slot, 0, false); }, 1038, RS485_GET_SETTINGS_OP, 179},
      {"patrol write", [&] { return SetRS485PatrolSettings(slot, &m); }, 238, RS485_SET_PATROL_OP, 183},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.send(), 0);
    auto d = Receive(tunnel);
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->size(), row.len);
    const uint32_t id = 0xA0B0C0D0;
    // Compared against the uint32 as it lies in memory, so the ID is expected in the slot's own
    // byte order.
    EXPECT_EQ(memcmp(d->data(), &id, 4), 0);
    EXPECT_EQ((*d)[4], 0x22);
    EXPECT_EQ((*d)[5], row.op);
    EXPECT_EQ((*d)[8], 7);
    EXPECT_EQ((*d)[9], 0);
    EXPECT_EQ(Bytes(d->begin() + 10, d->begin() + 14), (Bytes{0x99, 0x99, 0x99, 0x99}));
    // Byte 17 is inner byte 3, the opcode, and byte 19 is inner byte 5, the sender.
    EXPECT_EQ((*d)[17], row.op) << "plain: the opcode reads without unscrambling";
    EXPECT_EQ((*d)[19], 0x88);
    EXPECT_EQ(slot->control_state, row.control_state);
  }
  close(tunnel);
}

TEST_F(Rs485Test, SettingsReportBecomesReplyOrNotice) {
  SOCKFD_INFO_NAME *slot = Window();
  struct Row {
    const char *name;
    uint8_t control_state;
    Bytes report;
    int type;  // -1: nothing reaches the viewer
    size_t presets;
    bool sequences;
  };
  const std::string long_name = "abcdefghijklmnop";  // all 16 bytes, no NUL
  // Rules the rows pin: 49 presets list none, a report that is not controllable reaches no viewer,
  // a disabled one drops the sequences, and counts of 255 are cut to 48 points.
  const std::vector<Row> rows = {
      {"read for the viewer", 31, Report(3), WSQ_MSG_RS485_GET_SETTINGS_REP, 3, true},
      {"notice", 30, Report(3), WSQ_MSG_RS485_SETTINGS_IND, 3, false},
      {"48 presets", 31, Report(48), WSQ_MSG_RS485_GET_SETTINGS_REP, 48, true},
      {"49 presets list none", 31, Report(49), WSQ_MSG_RS485_GET_SETTINGS_REP, 0, true},
      {"not controllable", 31, Report(3, 1, 0), -1, 0, false},
      {"disabled: no sequences", 31, Report(3, 0, 1), WSQ_MSG_RS485_GET_SETTINGS_REP, 3, false},
      {"counts of 255", 31, Report(1, 1, 1, nullptr, {255, 255, 255, 255}), WSQ_MSG_RS485_GET_SETTINGS_REP, 1, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    slot->control_state = row.control_state;
    Bytes d = row.report;
    EXPECT_EQ(ProcessRS485Data(slot, d.data(), static_cast<int>(d.size())), 0);
    auto msgs = ViewerMessages();
    if (row.type < 0) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    ASSERT_EQ(msgs.size(), 1u);
    const ViewerMsg &v = msgs[0];
    EXPECT_EQ(v.type, row.type);
    ASSERT_GE(v.tlvs.size(), 5u);
    const std::vector<uint8_t> types = v.Types();
    // The leading TLVs are expected in the order 1, 40, 72, 43, 42, with TLV 40 carrying the model
    // id 10 and TLV 42 the speed 4.
    EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 5), (std::vector<uint8_t>{1, 40, 72, 43, 42}));
    EXPECT_EQ(v.U8(40), 10);
    EXPECT_EQ(v.U8(42), 4);
    auto presets = v.Texts(77);
    ASSERT_EQ(presets.size(), row.presets);
    for (size_t i = 0; i < presets.size(); ++i) EXPECT_EQ(presets[i], std::to_string(i) + "-preset-" + std::to_string(i));
    EXPECT_EQ(v.U8(44), 9);
    EXPECT_EQ(v.U8(78), 2);
    EXPECT_EQ(v.U8(79), 3);
    auto seqs = v.Texts(81);
    if (!row.sequences) {
      EXPECT_TRUE(seqs.empty());
      continue;
    }
    ASSERT_EQ(seqs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const int count = std::min<int>(row.report[796 + i], 48);
      // Each sequence reads "<index>-<count>-" followed by its point digits; with count 2 at index
      // 0 that is "0-2-01".
      std::string want = std::to_string(i) + "-" + std::to_string(count) + "-";
      for (int j = 0; j < count; ++j) want += static_cast<char>('0' + (j + i) % 10);
      EXPECT_EQ(seqs[i], want);
      EXPECT_LE(seqs[i].size(), 254u);
    }
  }
  // A name that fills its 16 bytes is read within them and cut to 16 characters of text.
  slot->control_state = 31;
  Bytes d = Report(12, 1, 1, long_name.c_str());
  ASSERT_EQ(ProcessRS485Data(slot, d.data(), static_cast<int>(d.size())), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  auto presets = msgs[0].Texts(77);
  ASSERT_EQ(presets.size(), 12u);
  EXPECT_EQ(presets[3], "3-abcdefghijklmn");
  EXPECT_EQ(presets[10], "10-abcdefghijklm");
  // The motor field of the window follows the report.
  EXPECT_EQ(windowInfo[0].win_mode & 0x18, 0x08);
}

TEST_F(Rs485Test, CommandAnswersEndTheExchange) {
  SOCKFD_INFO_NAME *slot = Window();
  struct Row {
    const char *name;
    uint8_t code, result;
    int rc;
    int reply;      // -1 none, else the TLV 50 value of a 34
    int reason;     // TLV 10 of a failed 34, -1 success
    bool reread;    // a settings read went to the camera
  };
  // Successful preset adds (code 12) and deletes (code 13) return 1, reply to no one and trigger a
  // settings re-read. Run and stop answer the viewer with TLV 50 values 2 and 3, and a successful
  // speed set answers no one. Camera results 1, 2, 3 and 7 are expected as reasons 9, 10, 11 and
  // 8.
  for (const Row &row : {Row{"preset added", 12, 0, 1, -1, -1, true}, Row{"preset deleted", 13, 0, 1, -1, -1, true},
                         Row{"run", 14, 0, 0, 2, -1, false}, Row{"stop", 15, 0, 0, 3, -1, false},
                         Row{"speed set", 6, 0, 0, -1, -1, false}, Row{"refused 1", 14, 1, 0, 2, 9, false},
                         Row{"refused 2", 11, 2, 0, 11, 10, false}, Row{"refused 3", 12, 3, 0, 12, 11, false},
                         Row{"refused 7", 15, 7, 0, 3, 8, false}}) {
    SCOPED_TRACE(row.name);
    slot->control_state = STATE_MOTOR_PATROL_CONTROL;
    Bytes d = Answer485(RS485_CONTROL_RESP_OP, 76);
    d[17] = row.code;
    d[18] = row.result;
    EXPECT_EQ(ProcessRS485Data(slot, d.data(), static_cast<int>(d.size())), row.rc);
    auto sent = Drain(camera_);
    EXPECT_EQ(sent.size(), row.reread ? 1u : 0u);
    if (row.reread) {
      EXPECT_EQ(sent[0].size(), 1028u);
      // The re-read is the notice form, so its report will reach the viewer as the settings notice
      // rather than as a reply.
      EXPECT_EQ(slot->control_state, 30) << "the re-read's report becomes the notice 62";
    } else {
      EXPECT_EQ(slot->control_state, STATE_KEEP_ALIVE);
      EXPECT_EQ(slot->reTx_cnt, 5);
    }
    auto msgs = ViewerMessages();
    if (row.reply < 0) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, WSQ_MSG_MOTOR_PATROL_CONTROL_REP);
    EXPECT_EQ(msgs[0].U8(50), row.reply);
    EXPECT_EQ(msgs[0].U8(9), row.reason < 0 ? 0 : 1);
    EXPECT_EQ(msgs[0].U8(10), row.reason);
  }
  // Patrol written (97): 68 with the camera's result.
  for (uint8_t result : {0, 4}) {
    slot->control_state = 34;
    Bytes d = Answer485(RS485_SET_PATROL_RESP_OP, 76);
    d[17] = result;
    EXPECT_EQ(ProcessRS485Data(slot, d.data(), static_cast<int>(d.size())), 0);
    auto msgs = ViewerMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, WSQ_MSG_RS485_SET_PATROL_REP);
    EXPECT_EQ(msgs[0].U8(9), result != 0 ? 1 : 0);
    EXPECT_EQ(msgs[0].U8(10), result != 0 ? result : -1);
    EXPECT_EQ(slot->control_state, STATE_KEEP_ALIVE);
  }
}

// The expected codes give the order of checks: -1 for the sender, -2 for the OSR ID, -3 for the
// opcode, -4 for the length. The 18-byte datagram fails with -4 although its sender byte is 0x99,
// so the shortest inputs are refused before the sender is read.
TEST_F(Rs485Test, AnswersFromTheWrongSenderOrForAnotherChannelOrTooShortAreDropped) {
  SOCKFD_INFO_NAME *slot = Window();
  slot->control_state = 31;
  struct Row {
    const char *name;
    Bytes d;
    int rc;
  };
  Bytes wrong_osr = Report(3);
  // Byte 14 lies inside the OSR ID at 13..16; the camera ID and sender are left intact.
  wrong_osr[14] ^= 0xFF;
  Bytes short_report = Report(3);
  // One byte short of the 994 a report needs.
  short_report.resize(993);
  Bytes short_answer = Answer485(RS485_CONTROL_RESP_OP, 20);
  const std::vector<Row> rows = {
      {"sender 0x88", Answer485(RS485_SETTINGS_REP_OP, 994, 0x88), -1},
      {"other OSR ID", wrong_osr, -2},
      {"other opcode", Answer485(KEEP_ALIVE_RESP_OP, 76), -3},
      {"report of 993 bytes", short_report, -4},
      {"command answer of 20 bytes", short_answer, -4},
      {"header only", Bytes(18, 0x99), -4},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ProcessRS485Data(slot, row.d.data(), static_cast<int>(row.d.size())), row.rc);
  }
  EXPECT_TRUE(ViewerMessages().empty());
  // Dropped answers leave the read state as it was, so the real report can still arrive.
  EXPECT_EQ(slot->control_state, 31);
}

TEST_F(Rs485Test, CameraRequestsAndViewerRequestsReachTheMediaChannel) {
  SOCKFD_INFO_NAME *slot = Window();
  // The camera asks for its settings (152) over media: a notice read goes out.
  peer::Header h;
  h.op = RS485_SETTINGS_WANTED_OP;
  h.seq = 3;
  memcpy(h.cam_id.data(), kCamId, 3);
  memcpy(h.osr_id.data(), kSlotOsr, 4);
  // A 56-byte request built the camera's way, then prefixed with the marker as media-channel
  // control traffic is.
  Bytes inner = peer::Build(h, {}, 56);
  ASSERT_TRUE(peer::Scramble(inner));
  Bytes d = {0x99, 0x99, 0x99, 0x99};
  d.insert(d.end(), inner.begin(), inner.end());
  CameraSends(slot, d);
  Pump();
  EXPECT_EQ(Sent(1028)[7], RS485_GET_SETTINGS_OP);
  EXPECT_EQ(slot->control_state, 30);

  // The report comes back through the media channel and becomes notice 62.
  Bytes report = Report(2);
  // Only the bytes after the marker are scrambled, mirroring how Sent() reads the engine's own
  // datagrams.
  Bytes wire = report;
  Bytes rin(wire.begin() + 4, wire.end());
  ASSERT_TRUE(peer::Scramble(rin));
  std::copy(rin.begin(), rin.end(), wire.begin() + 4);
  CameraSends(slot, wire);
  Pump();
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_RS485_SETTINGS_IND);
  EXPECT_EQ(slot->control_state, STATE_KEEP_ALIVE);

  // The viewer's 63 and 67 through the dispatcher.
  SOCKFD_INFO_NAME *listener = FindSockInfo(&Msockfd, nullptr, SOCKFD_TYPE_OSR_LISTENER);
  sockaddr_in from = Addr("127.0.0.1", kViewerPort);
  INTERNAL_MSG_CONTAINER_T m = Request(WSQ_MSG_RS485_GET_SETTINGS_REQ);
  // Requests come from the viewer port through the OSR listener slot, the same dispatch a viewer
  // datagram takes.
  ProcessRxInternalMsg(&Msockfd, listener, &m, nullptr, 0, &from);
  Sent(1028);
  EXPECT_EQ(slot->control_state, 31);
  m = Request(WSQ_MSG_RS485_SET_PATROL_REQ);
  ProcessRxInternalMsg(&Msockfd, listener, &m, nullptr, 0, &from);
  Sent(228);
  // A model without RS-485 takes neither.
  windowInfo[0].cam_register_info.model_id = 5;
  m = Request(WSQ_MSG_RS485_GET_SETTINGS_REQ);
  ProcessRxInternalMsg(&Msockfd, listener, &m, nullptr, 0, &from);
  EXPECT_TRUE(Drain(camera_).empty());
}

// Plain pan/tilt answers have no marker and are built unscrambled. Point pairs are rendered as
// "(x,y)" texts, and the TLV length byte counts one byte more than the text: 7 + 1 = 8 for
// "(17,34)".
TEST_F(Rs485Test, PatrolRepliesOfPlainPanTiltCameras) {
  SOCKFD_INFO_NAME *slot = Window(5);
  auto answer = [&](uint8_t op, size_t len) {
    peer::Header h;
    h.op = op;
    memcpy(h.cam_id.data(), kCamId, 3);
    memcpy(h.osr_id.data(), kSlotOsr, 4);
    return peer::Build(h, {}, len);
  };
  // 136 setting preset 2: its point (17,34) in TLV 47.
  Bytes a = answer(MOTOR_PATROL_CONTROL_RESP_OP, 56);
  // Byte 21 is the command and byte 22 the preset; only command 1 adds the point TLV 47, built
  // from bytes 24 and 25.
  a[21] = 1;
  a[22] = 2;
  a[24] = 17;
  a[25] = 34;
  EXPECT_EQ(SendPatrolReply2OSR(a.data(), static_cast<int>(a.size()), 34, slot), 0);
  auto msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 51, 50, 47, 254}));
  EXPECT_EQ(msgs[0].Texts(47)[0], "(17,34)");
  EXPECT_EQ(msgs[0].Find(47)->len_byte, 8) << "text length + 1";
  // Another command: no point.
  a[21] = 2;
  EXPECT_EQ(SendPatrolReply2OSR(a.data(), static_cast<int>(a.size()), 34, slot), 0);
  msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 51, 50, 254}));
  // 138: mask, stay time, speed and five points, to the window's requester.
  Bytes b = answer(GET_PATROL_SETTINGS_RESP_OP, 56);
  b[20] = 15;
  b[21] = 0x1F;
  b[22] = 3;
  // Ten bytes from 23 form five (x,y) points for TLVs 45..49, so the fifth point is (b[31], b[32])
  // = (18,19).
  for (int k = 0; k < 10; ++k) b[23 + k] = static_cast<uint8_t>(10 + k);
  EXPECT_EQ(SendPatrolReply2OSR(b.data(), static_cast<int>(b.size()), 36, slot), 0);
  msgs = ViewerMessages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, WSQ_MSG_GET_PATROL_SETTINGS_REP);
  EXPECT_EQ(msgs[0].Types(), (std::vector<uint8_t>{1, 51, 44, 42, 45, 46, 47, 48, 49, 254}));
  EXPECT_EQ(msgs[0].Texts(49)[0], "(18,19)");
  // Answers too short for what is read, or of no window, send nothing.
  EXPECT_EQ(SendPatrolReply2OSR(b.data(), 34, 36, slot), -1);
  EXPECT_EQ(SendPatrolReply2OSR(a.data(), 24, 34, slot), -1);
  Bytes stranger = b;
  stranger[10] ^= 0xFF;
  EXPECT_EQ(SendPatrolReply2OSR(stranger.data(), static_cast<int>(stranger.size()), 36, nullptr), -2);
  EXPECT_TRUE(ViewerMessages().empty());
}

}  // namespace
}  // namespace sd_test
