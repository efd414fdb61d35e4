// Payloads of the one-shot camera jobs: encoders as golden vectors, readers on answer fixtures.
#include "local/settings_payloads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/camera_datagram.h"
#include "core/sock_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Any nonzero filler works here, because the tests check two things against it: that the header
// bytes 0 to 12 keep the caller's value, and that every payload byte the encoder does not name has
// been zeroed.
constexpr uint8_t kStale = 0xEE;

// A slot buffer full of stale bytes, as a reused one would be.
Bytes Stale() { return Bytes(kTxMsgSize, kStale); }

// Zeroes the whole field first, then copies at most `size` bytes. A text of `size` characters or
// more is therefore left without a terminating NUL, as the 32-byte SSID case needs.
void SetText(char *field, size_t size, const std::string &text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), size));
}

// Every byte from 13 to len-1 that is not in `named` must be zero.
void ExpectUnnamedZero(const Bytes &pkt, size_t len, const std::vector<std::pair<size_t, size_t>> &named) {
  // Checking starts at 13 because bytes 0 to 12 are the header, which the tests check separately.
  // Each pair in `named` is an inclusive range: {13, 17} covers the five bytes of "admin".
  for (size_t i = 13; i < len; ++i) {
    bool is_named = false;
    for (const auto &[from, to] : named) is_named |= i >= from && i <= to;
    if (!is_named) {
      EXPECT_EQ(pkt[i], 0) << "byte " << i;
    }
  }
}

// Baseline video record. A bandwidth of 1024 is expected to read back as table index 5, and a
// brightness of 7 puts 0x70 into bits 4 to 7 of the option word. "admin" lands at byte 13 and "pw"
// at byte 33.
IPC_SETTINGS_INFO_T VideoInfo() {
  IPC_SETTINGS_INFO_T info{};
  info.settings_type = SETTINGS_TYPE_VIDEO_INFO;
  info.frame_rate = 25;
  info.bandwidth = 1024;
  info.width = 1280;
  info.height = 720;
  SetText(info.admin_username, sizeof info.admin_username, "admin");
  SetText(info.admin_password, sizeof info.admin_password, "pw");
  info.microphone = 1;
  info.auto_mode = 1;
  info.brightness = 7;
  return info;
}

// ---- Video settings ---------------------------------------------------------------------------

TEST(VideoSettings, ReadRequestCarriesOnlyTheFixedOptionValue) {
  // Buffer of kTxMsgSize bytes, so the encoder sees the same space a real slot buffer gives it.
  Bytes pkt = Stale();
  IPC_SETTINGS_INFO_T info = VideoInfo();
  // A read request is 112 bytes long, the same length as a write.
  ASSERT_EQ(EncodeVideoSettingsRequest(pkt.data(), pkt.size(), GET_SETTINGS_OP, &info), 112);
  // The option word of a read is fixed at 0x0050, whatever the settings in `info`. Only byte 72 of
  // the record is nonzero.
  EXPECT_EQ(pkt[72], 0x50);
  EXPECT_EQ(pkt[73], 0x00);
  // Building a std::string from byte 13 depends on the encoder having zero-padded the name.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[13])), "admin");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[33])), "pw");
  ExpectUnnamedZero(pkt, 112, {{13, 17}, {33, 34}, {72, 72}});
  // The encoder writes only the payload; the header is left for the caller to fill.
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(pkt[i], kStale) << "header byte " << i << " is the caller's";
}

// Each case changes the baseline, gives the expected little-endian option word at bytes 72 and 73,
// then decodes the encoded request as if it were an answer. Worked example: place 2 gives 0x1071 =
// bit 12 + bit 0 + brightness 7 << 4. Place 3 sets only bit 0, so it reads back as place 1.
TEST(VideoSettings, WriteRecordRoundTrips) {
  struct Case {
    const char *name;
    void (*set)(IPC_SETTINGS_INFO_T &);
    uint16_t option_bits;
    void (*check)(const VIDEO_SETTINGS_ANSWER_T &);
  };
  const Case cases[] = {
      {"place_2_sets_bits_0_and_12", [](IPC_SETTINGS_INFO_T &i) { i.place = 2; }, 0x1071,
       [](const VIDEO_SETTINGS_ANSWER_T &a) { EXPECT_EQ(a.place, 2); }},
      {"place_3_keeps_bit_0_only", [](IPC_SETTINGS_INFO_T &i) { i.place = 3; }, 0x0071,
       [](const VIDEO_SETTINGS_ANSWER_T &a) { EXPECT_EQ(a.place, 1); }},
      {"frequency_led_osd_motor",
       [](IPC_SETTINGS_INFO_T &i) {
         i.frequency = 1;
         i.led_mode = 3;
         i.osd_enable = 1;
         i.remote_motor_control = 1;
       },
       0x0C7E,
       [](const VIDEO_SETTINGS_ANSWER_T &a) {
         EXPECT_EQ(a.frequency, 1);
         EXPECT_EQ(a.led_mode, 3);
         EXPECT_EQ(a.osd_enable, 1);
         EXPECT_EQ(a.remote_motor_control, 1);
       }},
      {"motion_low_bits_in_option_bits", [](IPC_SETTINGS_INFO_T &i) { i.motion = 2; }, 0x0270,
       [](const VIDEO_SETTINGS_ANSWER_T &a) { EXPECT_EQ(a.motion, 2); }},
      {"motion_with_bit_7_travels_whole", [](IPC_SETTINGS_INFO_T &i) { i.motion = 0x83; }, 0x0070,
       [](const VIDEO_SETTINGS_ANSWER_T &a) { EXPECT_EQ(a.motion, 0x83); }},
      {"preference_sets_bits_14_and_15",
       [](IPC_SETTINGS_INFO_T &i) {
         i.preference_enable = 1;
         i.preference = 5;
       },
       0xC070,
       [](const VIDEO_SETTINGS_ANSWER_T &a) {
         EXPECT_EQ(a.preference_enable, 2);  // byte 108 carries bit 7 when written
         EXPECT_EQ(a.preference, 5);
       }},
      {"image_bits",
       [](IPC_SETTINGS_INFO_T &i) {
         i.flip_enable = 1;
         i.flip = 3;
         i.low_light_enable = 1;
         i.low_light = 2;
         i.color = 1;
         i.sharpness_enable = 1;
         i.sharpness = 100;
       },
       0x0070,
       [](const VIDEO_SETTINGS_ANSWER_T &a) {
         EXPECT_EQ(a.flip_enable, 1);
         EXPECT_EQ(a.flip, 3);
         EXPECT_EQ(a.low_light_enable, 1);
         EXPECT_EQ(a.low_light, 2);
         EXPECT_EQ(a.color, 1);
         EXPECT_EQ(a.sharpness_enable, 1);
         EXPECT_EQ(a.sharpness, 100);
       }},
      {"sharpness_not_present_is_not_sent",
       [](IPC_SETTINGS_INFO_T &i) {
         i.sharpness_enable = 0;
         i.sharpness = 100;
       },
       0x0070,
       [](const VIDEO_SETTINGS_ANSWER_T &a) {
         EXPECT_EQ(a.sharpness_enable, 0);
         EXPECT_EQ(a.sharpness, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IPC_SETTINGS_INFO_T info = VideoInfo();
    c.set(info);
    Bytes pkt = Stale();
    ASSERT_EQ(EncodeVideoSettingsRequest(pkt.data(), pkt.size(), SET_SETTINGS_OP, &info), 112);
    // The option word is little-endian. Every case carries the baseline's 0x70 in bits 4 to 7.
    EXPECT_EQ(pkt[72] | (pkt[73] << 8), c.option_bits);
    // Bandwidth 1024 = 0x0400, stored low byte first at 64 and 65.
    EXPECT_EQ(pkt[64] | (pkt[65] << 8), 1024);  // little-endian
    // The last two bytes of the 112-byte request stay zero.
    EXPECT_EQ(pkt[110], 0);
    EXPECT_EQ(pkt[111], 0);
    // Besides the names, only the record at 63 to 73, the bytes 100 to 103 and byte 108 may be
    // nonzero. Byte 108 carries the preference flag.
    ExpectUnnamedZero(pkt, 112, {{13, 17}, {33, 34}, {63, 73}, {100, 103}, {108, 108}});
    VIDEO_SETTINGS_ANSWER_T a{};
    // The record sits at the same offsets in request and answer, so the reader can be pointed
    // straight at the encoded request.
    ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), 112, &a), 0);
    EXPECT_EQ(a.frame_rate, 25);
    EXPECT_EQ(a.bandwidth_kbps, 1024);
    // 1024 kbps is found at index 5 of the video bandwidth table.
    EXPECT_EQ(a.bandwidth_idx, 5);
    EXPECT_EQ(a.width, 1280);
    EXPECT_EQ(a.height, 720);
    EXPECT_EQ(a.brightness, 7);
    c.check(a);
  }
}

// Answers are built by hand here. Only the option word and a few trailing bytes are set; the rest
// stays zero.
TEST(VideoSettings, AnswerConversions) {
  Bytes pkt(112, 0);
  auto set_opt = [&](uint16_t v) {
    pkt[72] = uint8_t(v);
    pkt[73] = uint8_t(v >> 8);
  };
  VIDEO_SETTINGS_ANSWER_T a{};
  // 0x10A1: bit 12 plus bit 0 reads as place 2, bits 4 to 7 give brightness 0xA = 10, and no other
  // bit is set.
  set_opt(0x10A1);
  ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
  EXPECT_EQ(a.place, 2);
  EXPECT_EQ(a.led_mode, 0);
  EXPECT_EQ(a.brightness, 10);
  EXPECT_EQ(a.frequency, 0);

  // Brightness nibbles of 0, 11 and 15 all read as 5, while 7 and 10 read as themselves.
  for (uint16_t brightness : {0, 11, 15}) {
    set_opt(uint16_t(brightness << 4));
    ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
    EXPECT_EQ(a.brightness, 5) << brightness;
  }

  // A bandwidth outside the table reads as index 1.
  pkt[64] = 100;
  // High byte zero, so the answer says 100 kbps, which is not an entry of the table.
  pkt[65] = 0;
  ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
  EXPECT_EQ(a.bandwidth_idx, 1);

  // Answer-only bytes.
  memcpy(&pkt[86], "ABCDEFGHIJKL", 12);  // fills its 12 bytes without a NUL
  // Bytes 98 and 99 are read straight into code_38 and model_id.
  pkt[98] = 0x38;
  pkt[99] = 42;
  // Only the low bit of byte 104 reaches code_97: 0x99 reads as 1 and 0x98 reads as 0.
  pkt[104] = 0x99;
  pkt[105] = 7;
  // Byte 106 = 1 marks code_99 present with value 1. Byte 107 = 255 marks code_100 present, read
  // as 2.
  pkt[106] = 1;
  pkt[107] = 255;
  ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
  // The 12 bytes carry no NUL in the packet, yet the field compares as a terminated string: the
  // reader copies them and adds the end itself.
  EXPECT_STREQ(a.code_39, "ABCDEFGHIJKL");
  EXPECT_EQ(a.code_38, 0x38);
  EXPECT_EQ(a.model_id, 42);
  EXPECT_EQ(a.code_97, 1);
  EXPECT_EQ(a.code_98, 7);
  EXPECT_TRUE(a.has_code_99);
  EXPECT_EQ(a.code_99, 1);
  EXPECT_TRUE(a.has_code_100);
  EXPECT_EQ(a.code_100, 2);
  // With 2 in byte 106 and 3 in byte 107, neither field is reported as present.
  pkt[106] = 2;
  pkt[107] = 3;
  ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
  EXPECT_FALSE(a.has_code_99);
  EXPECT_FALSE(a.has_code_100);
  pkt[104] = 0x98;
  ASSERT_EQ(DecodeVideoSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
  EXPECT_EQ(a.code_97, 0);
}

// ---- Mobile stream ----------------------------------------------------------------------------

TEST(MobileSettings, WriteAndReadRequests) {
  // The mobile stream reuses the video record with its own bandwidth, 192, and code_66.
  IPC_SETTINGS_INFO_T info = VideoInfo();
  info.bandwidth = 192;
  info.code_66 = 9;
  Bytes pkt = Stale();
  ASSERT_EQ(Encode3gppSettingsRequest(pkt.data(), pkt.size(), SET_3GPP_SETTINGS_OP, &info), 82);
  // Frame rate 25, bandwidth 192 as 0x00C0 little-endian, 1280 as 0x00,0x05, 720 as 0xD0,0x02, two
  // bytes of 1 from the baseline, then code_66 = 9 and a zero at 73.
  EXPECT_EQ(Bytes(pkt.begin() + 63, pkt.begin() + 74), (Bytes{25, 192, 0, 0x00, 0x05, 0xD0, 0x02, 1, 1, 9, 0}));
  ExpectUnnamedZero(pkt, 82, {{13, 17}, {33, 34}, {63, 72}});

  MOBILE_SETTINGS_ANSWER_T a{};
  ASSERT_EQ(Decode3gppSettingsAnswer(pkt.data(), 82, &a), 0);
  // 192 kbps is index 3 of the mobile table, which differs from the video table.
  EXPECT_EQ(a.bandwidth_idx, 3);
  EXPECT_EQ(a.code_66, 9);

  pkt = Stale();
  ASSERT_EQ(Encode3gppSettingsRequest(pkt.data(), pkt.size(), GET_3GPP_SETTINGS_OP, &info), 82);
  // The mobile read carries only the two names.
  ExpectUnnamedZero(pkt, 82, {{13, 17}, {33, 34}});
  // The mobile encoder refuses any opcode other than its own set and get.
  EXPECT_EQ(Encode3gppSettingsRequest(pkt.data(), pkt.size(), SET_SETTINGS_OP, &info), -1);
}

// Byte 73 is copied whole into code_107. The two flags come from it as the table shows: 0x44, 0x33
// and 0xFF set both; 0x22 and 0x11 set only support; 0x34, 0x12 and 0x00 set neither.
TEST(MobileSettings, SpecialFeatureByte) {
  struct Case {
    uint8_t special;
    uint8_t supported;
    uint8_t code_194;
  };
  const Case cases[] = {{0x34, 0, 0}, {0x44, 1, 1}, {0x33, 1, 1}, {0xFF, 1, 1},
                        {0x22, 1, 0}, {0x11, 1, 0}, {0x00, 0, 0}, {0x12, 0, 0}};
  for (const Case &c : cases) {
    Bytes pkt(82, 0);
    pkt[73] = c.special;
    MOBILE_SETTINGS_ANSWER_T a{};
    ASSERT_EQ(Decode3gppSettingsAnswer(pkt.data(), pkt.size(), &a), 0);
    EXPECT_EQ(a.play_mobile_supported, c.supported) << int(c.special);
    EXPECT_EQ(a.code_194, c.code_194) << int(c.special);
    EXPECT_EQ(a.code_107, c.special);
  }
}

// ---- Night mode -------------------------------------------------------------------------------

TEST(IRSettings, LampByteOnlyWhenSettable) {
  // Bit 7 of the lamp byte decides everything here. With it set (0x85, 0x80), the byte is sent as
  // given and the answer reports support with the low bits as `numbers` (5 or 0). Without it
  // (0x05), a zero is sent and support reads 0.
  struct Case {
    uint8_t lamp;
    uint8_t sent;
    uint8_t supported;
    uint8_t numbers;
  };
  for (const Case &c : {Case{0x85, 0x85, 1, 5}, Case{0x05, 0x00, 0, 0}, Case{0x80, 0x80, 1, 0}}) {
    IR_SETTINGS_INFO_T info{};
    info.ir_mode = 2;
    info.start_hour = 18;
    info.start_min = 30;
    info.stop_hour = 6;
    info.stop_min = 15;
    info.manual_on = 1;
    info.current_state = 1;  // answer only: never written
    info.lamp = c.lamp;
    Bytes pkt = Stale();
    // The night-mode request is 73 bytes long and has no name fields.
    ASSERT_EQ(EncodeIRSettingsRequest(pkt.data(), pkt.size(), SET_IR_SETTINGS_OP, &info), 73);
    // Mode, start hour and minute, stop hour and minute, manual_on, a zero where current_state
    // would be, then the lamp byte at 70.
    EXPECT_EQ(Bytes(pkt.begin() + 63, pkt.begin() + 71), (Bytes{2, 18, 30, 6, 15, 1, 0, c.sent}));
    ExpectUnnamedZero(pkt, 73, {{63, 70}});

    IR_SETTINGS_ANSWER_T a{};
    Bytes answer(73, 0);
    answer[70] = c.lamp;
    ASSERT_EQ(DecodeIRSettingsAnswer(answer.data(), answer.size(), &a), 0);
    EXPECT_EQ(a.numbers_supported, c.supported) << int(c.lamp);
    EXPECT_EQ(a.numbers, c.numbers) << int(c.lamp);
  }
}

// ---- Firmware upgrade -------------------------------------------------------------------------

UPGRADE_FW_INFO_T FtpInfo() {
  // FTP fixture with no admin password, so the upgrade request has no range at 33.
  UPGRADE_FW_INFO_T info{};
  SetText(info.admin_username, sizeof info.admin_username, "admin");
  SetText(info.ftp_server, sizeof info.ftp_server, "ftp.example");
  SetText(info.ftp_username, sizeof info.ftp_username, "user");
  SetText(info.ftp_password, sizeof info.ftp_password, "pass");
  SetText(info.firmware_name, sizeof info.firmware_name, "fw.bin");
  return info;
}

TEST(Upgrade, FtpFieldsAtTheirPositions) {
  UPGRADE_FW_INFO_T info = FtpInfo();
  Bytes pkt = Stale();
  // Upgrade requests are 164 bytes long.
  ASSERT_EQ(EncodeUpgradeRequest(pkt.data(), pkt.size(), UPGRADE_IPCAM_OP, &info), 164);
  // Fixed offsets: server at 63, user at 93, password at 111, file at 129, status byte at 159.
  EXPECT_STREQ(reinterpret_cast<char *>(&pkt[63]), "ftp.example");
  EXPECT_STREQ(reinterpret_cast<char *>(&pkt[93]), "user");
  EXPECT_STREQ(reinterpret_cast<char *>(&pkt[111]), "pass");
  EXPECT_STREQ(reinterpret_cast<char *>(&pkt[129]), "fw.bin");
  // no_restart is 0 in the fixture, and byte 159 stays 0.
  EXPECT_EQ(pkt[159], 0);
  ExpectUnnamedZero(pkt, 164, {{13, 17}, {63, 73}, {93, 96}, {111, 114}, {129, 134}});

  info.no_restart = 0xFF;
  ASSERT_EQ(EncodeUpgradeRequest(pkt.data(), pkt.size(), UPGRADE_IPCAM_OP, &info), 164);
  // A nonzero no_restart (0xFF here, 1 in the next test) writes 0x77.
  EXPECT_EQ(pkt[159], 0x77);

  UPGRADE_ANSWER_T answer{};
  // Bytes 6 to 8 play the camera ID of a reply. The reader takes it from there and takes the
  // outcome from byte 159.
  pkt[6] = 1;
  pkt[7] = 2;
  pkt[8] = 3;
  ASSERT_EQ(DecodeUpgradeAnswer(pkt.data(), 164, &answer), 0);
  EXPECT_EQ(answer.outcome, 0x77);
  EXPECT_EQ(Bytes(answer.cam_id, answer.cam_id + 3), (Bytes{1, 2, 3}));
}

// The maxima come from the gaps between offsets. For the server, 63 + 29 puts the NUL at 92, just
// before the user at 93. The file's 129 + 29 and the address's 63 + 95 both put the NUL at 158,
// just before the status at 159. One character more is refused.
TEST(Upgrade, OverlongTextsAreRefusedNotOverlapped) {
  struct Case {
    const char *name;
    uint8_t opcode;
    void (*set)(UPGRADE_FW_INFO_T &, size_t);
    size_t max;
  };
  const Case cases[] = {
      {"server", UPGRADE_IPCAM_OP, [](UPGRADE_FW_INFO_T &i, size_t n) { SetText(i.ftp_server, 40, std::string(n, 's')); }, 29},
      {"user", UPGRADE_IPCAM_OP, [](UPGRADE_FW_INFO_T &i, size_t n) { SetText(i.ftp_username, 20, std::string(n, 'u')); }, 17},
      {"password", UPGRADE_IPCAM_OP, [](UPGRADE_FW_INFO_T &i, size_t n) { SetText(i.ftp_password, 20, std::string(n, 'p')); }, 17},
      {"file", UPGRADE_IPCAM_OP, [](UPGRADE_FW_INFO_T &i, size_t n) { SetText(i.firmware_name, 40, std::string(n, 'f')); }, 29},
      {"address", UPGRADE_IPCAM_URL_OP, [](UPGRADE_FW_INFO_T &i, size_t n) { SetText(i.firmware_url, 121, std::string(n, 'a')); }, 95},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UPGRADE_FW_INFO_T info = FtpInfo();
    info.no_restart = 1;
    c.set(info, c.max);
    Bytes pkt = Stale();
    // At exactly the maximum, the request still encodes at full length.
    ASSERT_EQ(EncodeUpgradeRequest(pkt.data(), pkt.size(), c.opcode, &info), 164);
    EXPECT_EQ(pkt[159], 0x77);  // the last text's NUL never reaches the status byte

    c.set(info, c.max + 1);
    Bytes untouched = Stale();
    EXPECT_EQ(EncodeUpgradeRequest(untouched.data(), untouched.size(), c.opcode, &info), -1);
    // A refused request writes nothing, header included.
    EXPECT_EQ(untouched, Stale());
  }
}

TEST(Upgrade, DownloadAddressOf95Characters) {
  UPGRADE_FW_INFO_T info{};
  const std::string url = "http://h/" + std::string(86, 'x');
  ASSERT_EQ(url.size(), 95u);
  SetText(info.firmware_url, sizeof info.firmware_url, url);
  info.no_restart = 0xFF;
  Bytes pkt = Stale();
  ASSERT_EQ(EncodeUpgradeRequest(pkt.data(), pkt.size(), UPGRADE_IPCAM_URL_OP, &info), 164);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[63])), url);
  // The terminator lands at 158, and the status at 159 survives.
  EXPECT_EQ(pkt[158], 0);
  EXPECT_EQ(pkt[159], 0x77);
  EXPECT_EQ(pkt[162], 0);
  EXPECT_EQ(pkt[163], 0);
}

// The answer is 67 bytes, just enough for the progress reader. Bytes 6 to 12 get 0x16 to 0x1C,
// status sits at 63 and percentage at 64.
TEST(Upgrade, ProgressQueryFromTheLastAnswer) {
  Bytes answer(67, 0);
  answer[3] = UPGRADE_STATUS_RESP_OP;
  for (size_t i = 6; i < 13; ++i) answer[i] = uint8_t(0x10 + i);
  answer[63] = 2;
  answer[64] = 40;
  Bytes pkt = Stale();
  // The last two arguments end up in header bytes 2 and 0.
  ASSERT_EQ(EncodeUpgradeStatusQuery(pkt.data(), pkt.size(), answer.data(), answer.size(), 8, 0x5A), 72);
  // Header: 0x5A, length 72, 8, opcode 28, 1, 0x88, then the seven bytes 6 to 12 copied from the
  // answer.
  EXPECT_EQ(Bytes(pkt.begin(), pkt.begin() + 13),
            (Bytes{0x5A, 72, 8, 28, 1, 0x88, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}));
  ExpectUnnamedZero(pkt, 72, {});
  // Exactly 72 bytes are written; byte 72 keeps the stale filler.
  EXPECT_EQ(pkt[72], kStale);
  // An answer of 12 bytes cannot supply bytes 6 to 12, so the query is refused.
  EXPECT_EQ(EncodeUpgradeStatusQuery(pkt.data(), pkt.size(), answer.data(), 12, 8, 0), -1);

  UPGRADE_PROGRESS_T progress{};
  ASSERT_EQ(DecodeUpgradeProgress(answer.data(), answer.size(), &progress), 0);
  EXPECT_EQ(progress.status, 2);
  EXPECT_EQ(progress.percentage, 40);
}

// ---- Wi-Fi ------------------------------------------------------------------------------------

TEST(WiFi, WepAndWpaRecords) {
  // Layout: code_89 at 63, enabled at 64, SSID at 65 to 96, security mode at 97, WEP kind at 98,
  // WEP key from 99. WPA kind is at 127 and the WPA key from 128; the request is 198 bytes in all.
  WIFI_SETTINGS_INFO_T info{};
  SetText(info.admin_username, sizeof info.admin_username, "admin");
  info.code_89 = 3;
  info.enabled = 1;
  SetText(info.ssid, sizeof info.ssid, std::string(32, 'n'));  // a name may fill all 32 bytes
  info.security_mode = 1;
  info.wep_encrypt = 128;
  SetText(info.wep_key, sizeof info.wep_key, std::string(26, 'k'));
  info.wpa_encrypt = 4;  // not written for WEP
  SetText(info.wpa_key, sizeof info.wpa_key, "unused");
  Bytes pkt = Stale();
  ASSERT_EQ(EncodeWiFiRequest(pkt.data(), pkt.size(), WIFI_SETUP_OP, &info), 198);
  EXPECT_EQ(pkt[63], 3);
  EXPECT_EQ(pkt[64], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[65]), 32), std::string(32, 'n'));
  EXPECT_EQ(pkt[97], 1);
  EXPECT_EQ(pkt[98], 128);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[99]), 26), std::string(26, 'k'));
  // In WEP mode the WPA kind and key stay zero: nothing past 124 is written.
  ExpectUnnamedZero(pkt, 198, {{13, 17}, {63, 124}});

  WIFI_SETTINGS_INFO_T back{};
  ASSERT_EQ(DecodeWiFiSettingsAnswer(pkt.data(), 198, &back), 0);
  // A 32-byte SSID without a NUL comes back as a terminated 32-character string.
  EXPECT_EQ(std::string(back.ssid), std::string(32, 'n'));
  EXPECT_EQ(std::string(back.wep_key), std::string(26, 'k'));

  // A WEP kind without a key size sends no key; WPA sends its 63-byte pass phrase.
  info.wep_encrypt = 99;
  // WEP kind 99 is still written at 98, but no key bytes follow.
  ASSERT_EQ(EncodeWiFiRequest(pkt.data(), pkt.size(), WIFI_SETUP_OP, &info), 198);
  ExpectUnnamedZero(pkt, 198, {{13, 17}, {63, 98}});
  info.security_mode = 2;
  SetText(info.wpa_key, sizeof info.wpa_key, std::string(63, 'w'));
  ASSERT_EQ(EncodeWiFiRequest(pkt.data(), pkt.size(), WIFI_SETUP_OP, &info), 198);
  EXPECT_EQ(pkt[127], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&pkt[128]), 63), std::string(63, 'w'));
  // In WPA mode the WEP kind at 98 is not written; byte 127 and the 63-byte phrase at 128 to 190
  // are.
  ExpectUnnamedZero(pkt, 198, {{13, 17}, {63, 97}, {127, 190}});

  // The Wi-Fi read carries only the admin name.
  ASSERT_EQ(EncodeWiFiRequest(pkt.data(), pkt.size(), WIFI_SETTINGS_OP, &info), 198);
  ExpectUnnamedZero(pkt, 198, {{13, 17}});
}

TEST(WiFi, RecordFromARequest) {
  INTERNAL_MSG_CONTAINER_T msg{};
  SetText(msg.admin_username, sizeof msg.admin_username, "root");
  SetText(msg.wifi_ssid, sizeof msg.wifi_ssid, "home");
  SetText(msg.wifi_wpa_key, sizeof msg.wifi_wpa_key, "passphrase");
  msg.wifi_security_mode = 2;
  msg.wifi_wpa_encrypt = 3;
  WIFI_SETTINGS_INFO_T info{};
  // Copies the admin name, SSID, WPA key, security mode and WPA kind from the internal message
  // into the Wi-Fi record.
  WiFiInfoFromRequest(&msg, &info);
  EXPECT_STREQ(info.admin_username, "root");
  EXPECT_STREQ(info.ssid, "home");
  EXPECT_STREQ(info.wpa_key, "passphrase");
  EXPECT_EQ(info.security_mode, 2);
  EXPECT_EQ(info.wpa_encrypt, 3);
}

// ---- Any settings -----------------------------------------------------------------------------

TEST(AnySettings, ListLimit) {
  // 68 bytes before the list + 1428 list bytes + 4 closing bytes = 1500, the largest request that
  // fits.
  Bytes list(1428);
  for (size_t i = 0; i < list.size(); ++i) list[i] = uint8_t(i);
  Bytes pkt = Stale();
  ASSERT_EQ(EncodeAnySettingsRequest(pkt.data(), pkt.size(), SET_ANY_SETTING_OP, "admin", "pw", list.data(), list.size()),
            1500);
  // The list length is big-endian: 0x0594 = 1428.
  EXPECT_EQ(Bytes(pkt.begin() + 64, pkt.begin() + 68), (Bytes{0, 0, 0x05, 0x94}));
  EXPECT_EQ(Bytes(pkt.begin() + 68, pkt.begin() + 68 + 1428), list);
  EXPECT_EQ(Bytes(pkt.begin() + 1496, pkt.begin() + 1500), (Bytes{0, 0, 0, 0}));
  // Nothing is written past the 1500 bytes.
  EXPECT_EQ(pkt[1500], kStale);

  // 1429 bytes would need 1501, so the request is refused and the buffer left untouched.
  list.push_back(0);
  Bytes untouched = Stale();
  EXPECT_EQ(EncodeAnySettingsRequest(untouched.data(), untouched.size(), SET_ANY_SETTING_OP, "admin", "pw", list.data(),
                                     list.size()),
            -1);
  EXPECT_EQ(untouched, Stale());
  // Behind a tunnel header the buffer is smaller: the route's limit is what the buffer holds.
  EXPECT_EQ(EncodeAnySettingsRequest(pkt.data(), 1494, SET_ANY_SETTING_OP, "admin", "pw", list.data(), 1423), -1);
  // With 1494 bytes, 68 + 1422 + 4 fits exactly, while 1423 did not.
  EXPECT_EQ(EncodeAnySettingsRequest(pkt.data(), 1494, GET_ANY_SETTING_OP, "admin", "pw", list.data(), 1422), 1494);
  // Null names and an empty list give the bare 68 + 4 = 72 bytes, all of the payload zero.
  EXPECT_EQ(EncodeAnySettingsRequest(pkt.data(), pkt.size(), GET_ANY_SETTING_OP, nullptr, nullptr, nullptr, 0), 72);
  ExpectUnnamedZero(pkt, 72, {});
}

TEST(AnySettings, AnswerNeedsItsWholeListAndTheClosingBytes) {
  // Answer layout: opcode at byte 3, failure code at 63, big-endian list length at 64 to 67, the
  // list from 68, then two closing bytes.
  Bytes pkt(80, 0);
  pkt[3] = SET_ANY_SETTING_OPERATION_FAIL_OP;
  pkt[63] = 9;
  pkt[67] = 10;  // list of 10 bytes: 68 + 10 + 2 closing = 80
  ANY_SETTINGS_ANSWER_T a{};
  ASSERT_EQ(DecodeAnySettingsAnswer(pkt.data(), 80, &a), 0);
  EXPECT_EQ(a.opcode, 68);
  EXPECT_EQ(a.failure, 9);
  EXPECT_EQ(a.list_len, 10u);
  // The list points into the caller's buffer; no copy is made.
  EXPECT_EQ(a.list, pkt.data() + 68);
  // One byte short of 68 + 10 + 2 is refused.
  EXPECT_EQ(DecodeAnySettingsAnswer(pkt.data(), 79, &a), -1);
  pkt[64] = 0xFF;  // a length that would wrap a 32-bit sum
  pkt[65] = 0xFF;
  pkt[66] = 0xFF;
  pkt[67] = 0xFF;
  EXPECT_EQ(DecodeAnySettingsAnswer(pkt.data(), 80, &a), -1);
  pkt[64] = pkt[65] = pkt[66] = pkt[67] = 0;
  // With an empty list, 70 bytes suffice and the list pointer is null.
  ASSERT_EQ(DecodeAnySettingsAnswer(pkt.data(), 70, &a), 0);
  EXPECT_EQ(a.list, nullptr);
}

TEST(AnySettings, FinalWriteAnswerGoesBackAs69) {
  // The ack is the whole answer with two bytes rewritten: opcode 69 at byte 3, and 0x88 for 0x77
  // at byte 5. Other bytes, such as 20, are copied.
  Bytes answer(72, 0);
  answer[3] = SET_ANY_SETTING_RESP_OP;
  answer[5] = 0x77;
  answer[20] = 0x42;
  Bytes pkt = Stale();
  ASSERT_EQ(EncodeAnySettingResultAck(pkt.data(), pkt.size(), answer.data(), answer.size()), 72);
  EXPECT_EQ(pkt[3], 69);
  EXPECT_EQ(pkt[5], 0x88);
  EXPECT_EQ(pkt[20], 0x42);
  // A buffer of 71 bytes cannot hold the 72-byte copy.
  EXPECT_EQ(EncodeAnySettingResultAck(pkt.data(), 71, answer.data(), answer.size()), -1);
}

// ---- Every reader against short answers ---------------------------------------------------------

TEST(AnswerReaders, NeedEveryByteTheyReadPlusTheClosingTwo) {
  // Each case gives a reader's smallest accepted length. One byte fewer must fail, and so must a
  // null buffer of length 0.
  struct Case {
    const char *name;
    size_t min;
    int (*read)(const uint8_t *, size_t);
  };
  const Case cases[] = {
      {"17 video", 111, [](const uint8_t *p, size_t n) { VIDEO_SETTINGS_ANSWER_T a; return DecodeVideoSettingsAnswer(p, n, &a); }},
      {"23 night mode", 73, [](const uint8_t *p, size_t n) { IR_SETTINGS_ANSWER_T a; return DecodeIRSettingsAnswer(p, n, &a); }},
      {"43 mobile", 76, [](const uint8_t *p, size_t n) { MOBILE_SETTINGS_ANSWER_T a; return Decode3gppSettingsAnswer(p, n, &a); }},
      {"27 upgrade", 162, [](const uint8_t *p, size_t n) { UPGRADE_ANSWER_T a; return DecodeUpgradeAnswer(p, n, &a); }},
      {"29 progress", 67, [](const uint8_t *p, size_t n) { UPGRADE_PROGRESS_T a; return DecodeUpgradeProgress(p, n, &a); }},
      {"46 Wi-Fi", 193, [](const uint8_t *p, size_t n) { WIFI_SETTINGS_INFO_T a; return DecodeWiFiSettingsAnswer(p, n, &a); }},
      {"48 Wi-Fi result", 66, [](const uint8_t *p, size_t n) { uint8_t r; return DecodeWiFiSetupAnswer(p, n, &r); }},
      {"61-68 any settings", 70, [](const uint8_t *p, size_t n) { ANY_SETTINGS_ANSWER_T a; return DecodeAnySettingsAnswer(p, n, &a); }},
  };
  for (const Case &c : cases) {
    // Exactly sized heap copies, so a read past the length is caught by the sanitizers too.
    std::vector<uint8_t> whole(c.min, 0);
    EXPECT_EQ(c.read(whole.data(), whole.size()), 0) << c.name;
    std::vector<uint8_t> cut(c.min - 1, 0);
    EXPECT_EQ(c.read(cut.data(), cut.size()), -1) << c.name;
    EXPECT_EQ(c.read(nullptr, 0), -1) << c.name;
  }
}

TEST(Bandwidth, IndexTables) {
  uint16_t kbps = 0;
  // Index 9 is accepted and index 10 refused, so the video table has ten entries.
  EXPECT_TRUE(BandwidthFromIndex(9, bandwidth_index, std::size(bandwidth_index), &kbps));
  EXPECT_EQ(kbps, 3072);
  EXPECT_FALSE(BandwidthFromIndex(10, bandwidth_index, std::size(bandwidth_index), &kbps));
  EXPECT_TRUE(BandwidthFromIndex(0, bandwidth_3gpp_index, std::size(bandwidth_3gpp_index), &kbps));
  EXPECT_EQ(kbps, 32);
  // 32 kbps is the first entry of the mobile table but index 1 of the video table.
  EXPECT_EQ(BandwidthIndexOf(32, bandwidth_3gpp_index, std::size(bandwidth_3gpp_index)), 0);
  EXPECT_EQ(BandwidthIndexOf(32, bandwidth_index, std::size(bandwidth_index)), 1);
}

}  // namespace
