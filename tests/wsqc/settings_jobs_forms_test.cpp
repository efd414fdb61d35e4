// Job records built from viewer requests, the job and generic-settings tables, and the reader of a
// lookup answer that came through a tunnel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera_codec.h"
#include "core/camera_datagram.h"
#include "jobs/job_answers.h"
#include "lookup/online_status.h"
#include "peer_wire.h"
#include "lookup/rendezvous.h"
#include "jobs/settings_jobs.h"
#include "local/wsq_msg.h"

namespace {

// Builds a zeroed request of the given type that carries only the admin account, so each test sets
// just the fields it checks and every other field reads as zero.
INTERNAL_MSG_CONTAINER_T Msg(uint16_t type) {
  INTERNAL_MSG_CONTAINER_T m{};
  m.msg_type = type;
  strcpy(m.admin_username, "admin");
  strcpy(m.admin_password, "adminpw");
  return m;
}

TEST(SettingsJobForms, BandwidthIndexesAndTheirTables) {
  struct Row {
    uint16_t type;
    uint8_t index;
    uint16_t own;  // the camera's own rate the viewer names beside the index (0: none)
    bool ok;
    uint16_t kbps;
  };
  // Type 13 accepts indexes 0 to 9 (0 gives 64, 9 gives 3072) and type 45 accepts 0 to 10 (0 gives
  // 32, 10 gives 2048). The next index up is refused unless the viewer names its own rate. A
  // non-zero own rate wins over the table: 13/1/1000 yields 1000, and 13/10/700 is accepted as
  // 700.
  const Row rows[] = {
      {13, 0, 0, true, 64},     {13, 9, 0, true, 3072},  {13, 10, 0, false, 0}, {45, 0, 0, true, 32},
      {45, 10, 0, true, 2048},  {45, 11, 0, false, 0},   {11, 200, 0, true, 0},  // a read takes no bandwidth
      {13, 1, 1000, true, 1000}, {45, 1, 1000, true, 1000},  // a rate off the tables goes back as it came
      {13, 10, 700, true, 700},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.index) + "/" + std::to_string(row.own));
    INTERNAL_MSG_CONTAINER_T m = Msg(row.type);
    m.bandwidth = row.index;
    m.bandwidth_kbps = row.own;
    m.frame_rate = 15;
    IPC_SETTINGS_INFO_T rec{};
    // On refusal the record is not inspected, so these rows only pin where each table ends.
    ASSERT_EQ(SettingsRecordFromRequest(m, &rec), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(rec.settings_type, 1);
    EXPECT_EQ(rec.bandwidth, row.kbps);
    EXPECT_STREQ(rec.admin_username, "admin");
    EXPECT_STREQ(rec.admin_password, "adminpw");
    // The frame rate is copied for writes only; the type 11 read leaves it at 0 even though the
    // request says 15.
    EXPECT_EQ(rec.frame_rate, row.type == 11 ? 0 : 15);
  }
}

// The lamp byte holds the count with the top bit set only when the viewer says counts are
// supported: 1 and 5 give 0x80|5 = 0x85, and 0 and 5 give 0. A count of 0xFF stays 0xFF.
TEST(SettingsJobForms, NightModeLampByte) {
  struct Row {
    uint8_t supported;
    uint8_t count;
    uint8_t lamp;
  };
  for (const Row &row : {Row{1, 5, 0x85}, Row{0, 5, 0x00}, Row{1, 0xFF, 0xFF}}) {
    INTERNAL_MSG_CONTAINER_T m = Msg(41);
    m.ir_numbers_supported = row.supported;
    m.ir_numbers = row.count;
    m.ir_mode = 2;
    m.ir_stop_min = 30;
    IR_SETTINGS_INFO_T rec{};
    IRRecordFromRequest(m, &rec);
    EXPECT_EQ(rec.lamp, row.lamp);
    EXPECT_EQ(rec.ir_mode, 2);
    EXPECT_EQ(rec.stop_min, 30);
    // The record always starts with current state 0, whatever the request holds.
    EXPECT_EQ(rec.current_state, 0);
  }
  // Type 39 is a read, so the IR mode of 2 set on the request must not reach the record.
  INTERNAL_MSG_CONTAINER_T read = Msg(39);
  read.ir_mode = 2;
  IR_SETTINGS_INFO_T rec{};
  IRRecordFromRequest(read, &rec);
  EXPECT_EQ(rec.ir_mode, 0) << "a read carries the admin account only";
  EXPECT_STREQ(rec.admin_username, "admin");
}

// With upgrade_type 1 the job uses opcode 30 and the download address, and the FTP server named on
// the request is dropped. The restart flag turns into 0xFF. The encoded request is pinned at 164
// bytes with byte 159 fixed.
TEST(SettingsJobForms, UpgradeRecordByKind) {
  INTERNAL_MSG_CONTAINER_T url = Msg(25);
  url.upgrade_type = 1;
  strcpy(url.firmware_url, "http://fw/x.bin");
  strcpy(url.ftp_server, "ftp.example");
  url.flags = WSQ_FLAG_DO_NOT_RESTART_AFTER_UPGRADE;
  UPGRADE_FW_INFO_T rec{};
  UpgradeRecordFromRequest(url, &rec);
  EXPECT_EQ(UpgradeOpcodeOf(url), 30);
  EXPECT_STREQ(rec.firmware_url, "http://fw/x.bin");
  EXPECT_STREQ(rec.ftp_server, "") << "the download address replaces the FTP fields";
  EXPECT_EQ(rec.no_restart, 0xFF);
  uint8_t pkt[200] = {};
  ASSERT_EQ(EncodeUpgradeRequest(pkt, sizeof pkt, 30, &rec), 164);
  EXPECT_EQ(pkt[159], 0x77);

  // upgrade_type stays 0 from Msg, which selects opcode 26 and the FTP fields. The record from the
  // first case is reused on purpose: the empty URL and no_restart 0 show that the builder
  // overwrites every field rather than leaving old values.
  INTERNAL_MSG_CONTAINER_T ftp = Msg(25);
  strcpy(ftp.ftp_server, "ftp.example");
  strcpy(ftp.ftp_username, "u");
  strcpy(ftp.ftp_password, "p");
  strcpy(ftp.firmware_name, "x.bin");
  strcpy(ftp.firmware_url, "http://ignored");
  UpgradeRecordFromRequest(ftp, &rec);
  EXPECT_EQ(UpgradeOpcodeOf(ftp), 26);
  EXPECT_STREQ(rec.ftp_server, "ftp.example");
  EXPECT_STREQ(rec.firmware_name, "x.bin");
  EXPECT_STREQ(rec.firmware_url, "");
  EXPECT_EQ(rec.no_restart, 0);
}

// Each listed type answers with the type plus one. Types 92, 102, 132, 162 and 247 are writes by
// type alone. Type 253 is a read unless the request sets WSQ_FLAG_ANY_SETTINGS_WRITE. The second
// loop lists neighbouring types, plus 11, that have no generic row.
TEST(SettingsJobForms, GenericSettingsTable) {
  struct Row {
    unsigned type;
    unsigned reply;
    bool write;
    uint16_t flags;
  };
  const Row rows[] = {{88, 89, false, 0},  {92, 93, true, 0},   {100, 101, false, 0}, {102, 103, true, 0},
                      {132, 133, true, 0}, {138, 139, false, 0}, {162, 163, true, 0},  {245, 246, false, 0},
                      {247, 248, true, 0}, {253, 254, false, 0}, {253, 254, true, WSQ_FLAG_ANY_SETTINGS_WRITE}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.type);
    const AnySettingsRow *r = AnySettingsRowOf(row.type);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reply, row.reply);
    INTERNAL_MSG_CONTAINER_T m = Msg(static_cast<uint16_t>(row.type));
    m.flags = row.flags;
    EXPECT_EQ(IsAnySettingsWrite(m), row.write);
  }
  for (unsigned type : {86u, 134u, 136u, 142u, 144u, 154u, 156u, 164u, 11u})
    EXPECT_EQ(AnySettingsRowOf(type), nullptr) << type;
  // The dedicated settings table is separate from the generic one: type 41 maps to opcode 24 and
  // the set-IR state, and type 43 replies with 44.
  ASSERT_NE(SettingsJobRowOf(41), nullptr);
  EXPECT_EQ(SettingsJobRowOf(41)->opcode, 24);
  EXPECT_EQ(SettingsJobRowOf(41)->state, STATE_SET_IR_SETTINGS);
  EXPECT_EQ(SettingsJobRowOf(43)->reply, 44u);
}

// ---- The lookup answer read from a tunnel ------------------------------------------------------

TEST(TunnelLookupAnswer, FreshStaleUnknownAndStrangers) {
  // The registration holds the values the reader must copy back out; only the camera id must match
  // the id that was asked for.
  const std::array<uint8_t, 3> asked{122, 44, 255};
  peer::CameraRegistration cam;
  cam.cam_id = asked;
  cam.lan = peer::Endpoint::Of("192.168.1.9", 11110);
  cam.model_id = 7;
  cam.nat_type = 4;
  cam.upnp = true;
  cam.function_version = 0x44;
  const peer::Bytes request = peer::EngineLocateRequest(asked, 3);
  struct Row {
    const char *name;
    bool registered;
    uint32_t age;
    bool other_camera;
    int rv;
  };
  // An age of 40 is accepted and 41 returns -99, so 40 is the last fresh age. An unregistered
  // camera returns -78. An answer changed at byte 8 is read as being about another camera and
  // returns 1 instead of failing.
  const Row rows[] = {
      {"fresh", true, 40, false, 0},
      {"41 s old", true, 41, false, -99},
      {"not registered here", false, 0, false, -78},
      {"about another camera", true, 5, true, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::LocateFacts facts;
    facts.registered = row.registered;
    facts.updated_time = row.age;
    // The answer is built from the request and then scrambled as it would travel, so the reader
    // sees the same bytes as on the wire.
    peer::Bytes answer = peer::LocateAnswer(request, cam, facts);
    if (row.other_camera) answer[8] ^= 0x5A;
    const peer::Bytes wire = peer::Scrambled(answer);
    CAMID_ON_P2PD_T out{};
    EXPECT_EQ(tunnel_lookup_answer_read(wire.data(), wire.size(), asked.data(), &out), row.rv);
    if (row.rv == 0) {
      EXPECT_EQ(out.model_id, 7);
      EXPECT_EQ(out.nat_type, 4);
      EXPECT_EQ(out.upnp, 1);
      EXPECT_EQ(out.function_version, 0x44);
      EXPECT_EQ(out.function_usage, 0);
      // A tunnel answer fills neither firmware version nor function usage; both stay at the zero
      // they started with.
      EXPECT_EQ(out.fw_version, 0u) << "versions do not come through a tunnel lookup";
    }
  }
  peer::LocateFacts facts;
  facts.registered = true;
  peer::Bytes bad = peer::Scrambled(peer::LocateAnswer(request, cam, facts));
  // Flipping one bit of the scrambled bytes makes the read return -1. The same bytes cut to 20
  // also return -1, so both damage and short length are rejected before any field is read.
  bad.back() ^= 1;
  CAMID_ON_P2PD_T out{};
  EXPECT_EQ(tunnel_lookup_answer_read(bad.data(), bad.size(), asked.data(), &out), -1);
  EXPECT_EQ(tunnel_lookup_answer_read(bad.data(), 20, asked.data(), &out), -1);
}

// The writer needs exactly 60 bytes and returns -1 for 59. Once unscrambled, bytes 6 to 8 hold the
// camera id and bytes 20 to 23 hold the client id. Bytes 3 and 32 are pinned at 200 and 3.
TEST(TunnelLookupAnswer, RequestCarriesTheClientId) {
  const uint8_t id[3] = {122, 44, 255};
  const uint8_t client[4] = {0xC1, 0xC2, 0xC3, 0xC4};
  uint8_t buf[60];
  EXPECT_EQ(tunnel_lookup_request_write(buf, 59, id, client), -1);
  ASSERT_EQ(tunnel_lookup_request_write(buf, sizeof buf, id, client), 60);
  peer::Bytes plain(buf, buf + 60);
  ASSERT_TRUE(peer::Unscramble(plain));
  EXPECT_EQ(plain[3], 200);
  EXPECT_EQ(plain[32], 3);
  EXPECT_EQ(peer::Bytes(plain.begin() + 6, plain.begin() + 9), peer::Bytes(id, id + 3));
  EXPECT_EQ(peer::Bytes(plain.begin() + 20, plain.begin() + 24), peer::Bytes(client, client + 4));
}

}  // namespace

namespace {

// Each settings job's answer on the direct route and through a tunnel: the same reply type,
// result and reason, a success read only when it is whole.
TEST(SettingsJobForms, BothRoutesReadOneAnswerPerJob) {
  // Each success has a length floor: video read 111, night-mode read 73 and mobile read 76. One
  // byte less gives kShort. Fail opcodes with 32 bytes give kFailed and the row's refusal reason,
  // which is 5 for reads and 26 for writes.
  struct Row {
    const char *name;
    uint8_t state;
    uint8_t tunnel_state;
    uint8_t op;
    int len;
    JobOutcome outcome;
    unsigned reply;
    uint8_t reason;  // of a failure
  };
  using O = JobOutcome;
  const Row rows[] = {
      {"video read", STATE_GET_SETTINGS, STATE_HT_GET_SETTINGS, GET_SETTINGS_RESP_OP, 111, O::kOk, 12, 0},
      {"video read short", STATE_GET_SETTINGS, STATE_HT_GET_SETTINGS, GET_SETTINGS_RESP_OP, 110, O::kShort, 12, 0},
      {"video read refused", STATE_GET_SETTINGS, STATE_HT_GET_SETTINGS, GET_SETTINGS_FAIL_OP, 32, O::kFailed, 12, 5},
      {"video write", STATE_SET_SETTINGS, STATE_HT_SET_SETTINGS, SET_SETTINGS_RESP_OP, 32, O::kOk, 14, 0},
      {"video write refused", STATE_SET_SETTINGS, STATE_HT_SET_SETTINGS, SET_SETTINGS_FAIL_OP, 32, O::kFailed, 14, 26},
      {"night-mode read", STATE_GET_IR_SETTINGS, STATE_HT_GET_IR_SETTINGS, GET_IR_SETTINGS_RESP_OP, 73, O::kOk, 40, 0},
      {"night-mode read short", STATE_GET_IR_SETTINGS, STATE_HT_GET_IR_SETTINGS, GET_IR_SETTINGS_RESP_OP, 72,
       O::kShort, 40, 0},
      {"night-mode write", STATE_SET_IR_SETTINGS, STATE_HT_SET_IR_SETTINGS, SET_IR_SETTINGS_RESP_OP, 32, O::kOk, 42, 0},
      {"night-mode write refused", STATE_SET_IR_SETTINGS, STATE_HT_SET_IR_SETTINGS, SET_SETTINGS_FAIL_OP, 32,
       O::kFailed, 42, 26},
      {"mobile read", STATE_GET_3GPP_SETTINGS, STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_RESP_OP, 76, O::kOk, 44, 0},
      {"mobile read short", STATE_GET_3GPP_SETTINGS, STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_RESP_OP, 75,
       O::kShort, 44, 0},
      {"mobile read refused", STATE_GET_3GPP_SETTINGS, STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_FAIL_OP, 32,
       O::kFailed, 44, 5},
      {"mobile write", STATE_SET_3GPP_SETTINGS, STATE_HT_SET_3GPP_SETTINGS, SET_3GPP_SETTINGS_RESP_OP, 32, O::kOk, 46, 0},
      {"mobile write refused", STATE_SET_3GPP_SETTINGS, STATE_HT_SET_3GPP_SETTINGS, SET_3GPP_SETTINGS_FAIL_OP, 32,
       O::kFailed, 46, 26},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The direct and tunnel states of a job must resolve to the same answer row, so both routes
    // report the same reply type and reason.
    for (uint8_t state : {row.state, row.tunnel_state}) {
      const JobAnswer a = JobAnswerOf(state, row.op, row.len);
      ASSERT_NE(a.row, nullptr);
      EXPECT_EQ(a.outcome, row.outcome);
      EXPECT_EQ(a.row->reply, row.reply);
      if (row.outcome == O::kFailed) {
        EXPECT_EQ(a.row->refused, row.reason);
      }
    }
  }
  // A keep-alive state is not a job at all. The tunnel generic-settings state has no row here, so
  // its answers are read elsewhere.
  EXPECT_EQ(JobAnswerOf(STATE_KEEP_ALIVE, GET_SETTINGS_RESP_OP, 200).outcome, O::kNotAJob);
  EXPECT_EQ(JobAnswerOf(STATE_HT_GET_ANY_SETTINGS, GET_ANY_SETTING_RESP_OP, 200).row, nullptr);
}

// A job that never hears back, by its request: reads fail as unreachable reads, writes as
// unreachable writes, whichever route they took.
TEST(SettingsJobForms, SilentJobsFailWithTheirReplyAndReason) {
  // Silent reads fail with reason 5 and silent writes with reason 4. The row found by request must
  // be the same object found by either state. The firmware upgrade has no row here.
  const struct {
    uint8_t request;
    unsigned reply;
    uint8_t reason;
  } rows[] = {{GET_SETTINGS_OP, 12, 5},      {SET_SETTINGS_OP, 14, 4},      {GET_IR_SETTINGS_OP, 40, 5},
              {SET_IR_SETTINGS_OP, 42, 4},   {GET_3GPP_SETTINGS_OP, 44, 5}, {SET_3GPP_SETTINGS_OP, 46, 4}};
  for (const auto &row : rows) {
    SCOPED_TRACE(static_cast<int>(row.request));
    const JobAnswerRow *r = JobAnswerRowOfRequest(row.request);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reply, row.reply);
    EXPECT_EQ(r->unreachable, row.reason);
    EXPECT_EQ(JobAnswerRowOfState(r->state), r);
    EXPECT_EQ(JobAnswerRowOfState(r->tunnel_state), r);
  }
  EXPECT_EQ(JobAnswerRowOfRequest(UPGRADE_IPCAM_OP), nullptr);
}

}  // namespace
