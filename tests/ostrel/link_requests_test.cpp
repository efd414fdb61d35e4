// Every request builder against a hand-written datagram, read where the engine listens, one row
// per builder, sub-page and switch.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>

#include "link/requests.h"
#include "link/settings_requests.h"
#include "link_harness.h"
#include "base/log.h"

namespace {

using namespace ostrel::link;
using namespace linktest;

// Pieces the rows are written from.
#define ID "02 0A 31 32 33 34 35 36 37 38 39 00 "
// CRED's 10 bytes follow ID's 12, and with W6's 3 they make HEAD6's 25-byte head. The offsets in
// ScheduleTableWriteCarriesAll196Bytes rest on these counts, so changing a piece shifts them and
// every row written with it.
#define CRED "0E 03 61 64 00 0F 03 70 77 00 "
#define W6 "01 01 06 "
// END is the 3-byte tail that every expected datagram ends with. Tests that slice a datagram's
// body drop it as end() - 3.
#define END "FE 01 00"
#define HEAD6 W6 ID CRED
// N, T and E put a fixed tail of five, three and two bytes after the tag v. Read rows list one of
// them per field the read asks for, and v must be a quoted hex pair so it joins the string pieces
// around it.
#define N(v) v " 04 00 00 00 00 "
#define T(v) v " 02 30 00 "
#define E(v) v " 01 00 "

// The camera ID passed by most rows. The literal "123456789" is used where a row spells it out.
const char kCam[] = "123456789";

// One expected request: name labels failures through SCOPED_TRACE, fill (may be empty) sets
// globals first, call runs one builder and returns its result, and hex is the whole datagram.
struct Golden {
  const char *name;
  // Builders read the shared settings blocks when they are called, so whatever fill leaves there
  // goes into the datagram.
  std::function<void()> fill;  // the block as a page leaves it
  // The returned value must equal the expected datagram's size, because Check treats it as the
  // count of bytes sent.
  std::function<int()> call;
  const char *hex;
};

// Each test gets a fresh harness and a fresh capture on the engine port, so datagrams from one
// test never reach another.
class LinkRequests : public ::testing::Test {
 protected:
  // An assertion failing here ends the test before its body runs, so no builder is called against
  // a link that did not start.
  void SetUp() override {
    ASSERT_TRUE(engine_.ok());
    ASSERT_EQ(link_.start(), 0);
  }
  // Runs fill, then the builder, then reads one datagram from the capture. It compares hex strings
  // so that a failure prints both datagrams readably. Example: the stop row is 12 bytes long, so
  // its length field must read 8.
  void Check(const Golden &g) {
    SCOPED_TRACE(g.name);
    // fill must come before call, because the builder copies the globals that fill sets at the
    // moment it runs.
    if (g.fill) g.fill();
    Bytes want = Hex(g.hex);
    int sent = g.call();
    Bytes got = engine_.next();
    EXPECT_EQ(ToHex(got), ToHex(want));
    EXPECT_EQ(sent, static_cast<int>(want.size()));
    // This guard keeps the reads of got[2] and got[3] below from running past a datagram shorter
    // than four bytes.
    ASSERT_GE(got.size(), 4u);
    // The length field is big-endian in bytes 2 and 3 and excludes the four bytes up to and
    // including itself.
    EXPECT_EQ(size_t{got[2]} << 8 | got[3], got.size() - 4) << "length field counts the bytes after it";
  }
  // engine_ is declared after link_, so it is built second and can read link_.config.engine_port.
  // Swapping the two would read a config that does not exist yet.
  LinkHarness link_;
  Capture engine_{link_.config.engine_port};
};

TEST_F(LinkRequests, PlayGoesOutByteExactAndResetsTheChannel) {
  // These three flags are set only so that the assertions below can see the play clear them.
  gIPCSettings_ipad[3].remote_motor_control = 1;
  gIPCSettings_ipad[3].rs485_enable = 1;
  gIPCSettings_ipad[3].play_flag = 1;
  link_.next_random = 1;  // port 40001
  Check({"play", nullptr, [] { return SendPLAY("123456789", "pw", 0, 3, 300); },
         "AB CD 00 20 01 03 01 01 03 02 0A 31 32 33 34 35 36 37 38 39 00 03 03 70 77 00 D1 01 00 08 02 41 9C " END});
  EXPECT_EQ(gPlayingModelID_ipad[3].load(), 44);
  EXPECT_EQ(gConnectionStatus_ipad[3].load(), kStatusConnecting);
  // After the play, the record holds microphone 1 and mobile_stream_supported 255, besides the
  // three cleared flags.
  const IPC_CHANNEL_SETTINGS_T &rec = gIPCSettings_ipad[3];
  EXPECT_EQ(rec.remote_motor_control, 0);
  EXPECT_EQ(rec.rs485_enable, 0);
  EXPECT_EQ(rec.play_flag.load(), 0);
  EXPECT_EQ(rec.microphone.load(), 1);
  EXPECT_EQ(rec.mobile_stream_supported, 255);
  // The receive thread took the play reset, the start of the stream's time base and the new
  // socket, on the port the request named.
  ASSERT_TRUE(link_.media.WaitUntil([](auto &c) { return c.size() >= 2; }, 2s));
  EXPECT_EQ(link_.media.resets(), "p3 t3");
  // The media socket was bound on the port drawn from next_random, the same one the request
  // carried.
  EXPECT_EQ(LocalPortOf(av_fd_ipad[3].load()), 40001);
}

// Channel 6 is the record that settings reads also reset (see ReadsPrepareTheirRecords), and a
// play on it clears the same fields as on channel 3.
TEST_F(LinkRequests, PlayOnTheSettingsChannelResetsTheSettingsRecord) {
  gIPCSettings_ipad[6].remote_motor_control = 1;
  gIPCSettings_ipad[6].motor_indication_seen = 1;
  ASSERT_GT(SendPLAY(kCam, "pw", 0, 6, 5), 0);
  EXPECT_EQ(gIPCSettings_ipad[6].remote_motor_control, 0);
  EXPECT_EQ(gIPCSettings_ipad[6].rs485_enable, 0);
  EXPECT_EQ(gIPCSettings_ipad[6].play_flag.load(), 0);
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 255);
  // Takes the play's datagram off the capture.
  engine_.next();
}

TEST_F(LinkRequests, PlayWithoutAFreeMediaPortFailsTheChannel) {
  link_.next_random = 0;  // every draw is 40000
  // With 40000 held here, the only port the draw yields cannot be bound, so the play has no media
  // socket.
  int hold = OpenMediaSocket(40000);
  ASSERT_GE(hold, 0);
  // The play fails with -1 and marks the channel failed rather than leaving it connecting.
  EXPECT_EQ(SendPLAY(kCam, "pw", 0, 1, 5), -1);
  EXPECT_EQ(gConnectionStatus_ipad[1].load(), kStatusFailed);
  EXPECT_TRUE(engine_.idle()) << "nothing is sent";
  close(hold);
}

// All rows share one link and the global blocks, so whatever a fill sets stays for the rows after
// it. The pan/tilt, zoom and RS-485 rows set their permission or speed first for that reason.
TEST_F(LinkRequests, PlayAndMediaRequests) {
  const Golden rows[] = {
      {"stop", nullptr, [] { return SendSTOP(2); }, "AB CD 00 08 01 09 01 01 02 FE 01 00"},
      {"close, the short form", nullptr, [] { return SendCLOSE(); }, "AB CD 00 05 01 F0 FE 01 00"},
      {"playback start", nullptr, [] { return SendPlayback(kCam, "pw", "20240101/101010.crf", 1, 6); },
       "AB CD 00 33 01 50 " W6 ID "03 03 70 77 00 69 14 32 30 32 34 30 31 30 31 2F 31 30 31 30 31 30 2E 63 72 "
       "66 00 08 02 41 9C " END},
      {"playback stop carries port 0", nullptr, [] { return SendPlayback(kCam, "pw", "f", 0, 6); },
       "AB CD 00 21 01 52 " W6 ID "03 03 70 77 00 69 02 66 00 08 02 00 00 " END},
      // Port 40002: the stop's socket on 40001 may still be closing on the receive thread.
      {"playback mode 2 opens a socket", [this] { link_.next_random = 2; },
       [] { return SendPlayback(kCam, "pw", "f", 2, 6); },
       "AB CD 00 21 01 52 " W6 ID "03 03 70 77 00 69 02 66 00 08 02 42 9C " END},
      {"talk-back on", nullptr, [] { return SendAudioCommand(1, 2); }, "AB CD 00 0B 01 8E 01 01 02 B1 01 01 " END},
      {"one model ID", nullptr, [] { return SendQueryingModelIDForOneCamID(kCam); },
       "AB CD 00 14 01 13 " W6 ID END},
      {"LAN search", nullptr, [] { return AutoSearchRequest(); }, "AB CD 00 08 01 0F 01 01 07 " END},
      {"SD-card list", nullptr, [] { return retrieveRemoteStorageFileList(kCam, "pw", 0); },
       "AB CD 00 1C 01 4E " W6 ID "03 03 70 77 00 6A 01 00 " END},
      {"SD-card delete", nullptr, [] { return deleteRemoteStorageFileList(kCam, 0x01020304, 6); },
       "AB CD 00 1A 01 9C " W6 ID "E3 04 01 02 03 04 " END},
      {"pan/tilt", [] { gIPCSettings_ipad[1].remote_motor_control = 1; }, [] { return motor_control(7, 3, 1); },
       "AB CD 00 0E 01 20 01 01 01 29 01 07 2A 01 03 " END},
      {"patrol pan: no point, no stay", nullptr, [] { return motorPatrolControlRequest(5, 1, -1, 0, 0); },
       "AB CD 00 0B 01 21 01 01 01 32 01 05 " END},
      {"patrol save points with speed", nullptr, [] { return motorPatrolControlRequest(4, 1, 0x1F, 10, 2); },
       "AB CD 00 14 01 21 01 01 01 32 01 04 33 01 1F 2C 01 0A 2A 01 02 " END},
      {"patrol run ignores the speed", nullptr, [] { return motorPatrolControlRequest(2, 1, 0, 10, 2); },
       "AB CD 00 11 01 21 01 01 01 32 01 02 33 01 00 2C 01 0A " END},
      {"patrol settings", nullptr, [] { return getPatrolSettingRequest(1); },
       "AB CD 00 0B 01 23 01 01 01 32 01 A2 " END},
      {"optical zoom", [] { gIPCSettings_ipad[1].moving_speed = 4; }, [] { return OpticalZoom(2, 1); },
       "AB CD 00 11 01 21 01 01 00 32 01 09 2A 01 04 52 01 02 " END},
      {"RS-485 speed", [] { gIPCSettings_ipad[6].remote_motor_control = 1; }, [] { return ChangeRS485MoveSpeed(3); },
       "AB CD 00 0E 01 21 01 01 00 32 01 08 2A 01 03 " END},
      {"SYN names the engine port", nullptr, [] { return SendSYN(); }, "AB CD 00 09 01 01 0D 02 42 8D " END},
      {"Internet check", nullptr, [] { return CheckInternet(0x1234); }, "AB CD 00 0C 01 E5 01 01 01 0D 02 12 34 " END},
  };
  // Each row reads exactly one datagram. A builder that sent two would shift every later
  // comparison by one.
  for (const Golden &g : rows) Check(g);
}

TEST_F(LinkRequests, TalkBackAudioIs814Bytes) {
  // With no channel argument, SendAudioData takes its channel from selectedChannelNumber.
  selectedChannelNumber = 2;
  std::vector<uint8_t> frame(800, 0x7F);
  // 800 bytes of audio plus 14 bytes of framing give 814: the 11 head bytes checked below and the
  // 3-byte end.
  EXPECT_EQ(SendAudioData(frame), 814);
  Bytes got = engine_.next();
  ASSERT_EQ(got.size(), 814u);
  EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 11)), "AB CD 03 2A 01 90 01 01 02 B2 20");
  EXPECT_EQ(ToHex(Bytes(got.end() - 3, got.end())), "FE 01 00");
  // One byte short of 800 is refused with -1. Only full 800-byte frames go out.
  std::vector<uint8_t> short_frame(799);
  EXPECT_EQ(SendAudioData(short_frame), -1);

  // The talking tile names its channel: the same bytes as for the selected one.
  selectedChannelNumber = 0;
  // An explicit channel wins over selectedChannelNumber, which is 0 here. The datagram is the same
  // one built for channel 2 above.
  EXPECT_EQ(SendAudioData(frame, 2), 814);
  EXPECT_EQ(engine_.next(), got);
  // The length check applies on the explicit-channel path too.
  EXPECT_EQ(SendAudioData(short_frame, 2), -1);
}

// What the pan/tilt panel is told when the camera does not allow motor control (and what its
// tests' stand-in link answers): kMotorNotAllowed, and nothing goes out; a request that goes out
// never answers that.
TEST_F(LinkRequests, PanTiltNeedsTheCamerasPermission) {
  gIPCSettings_ipad[2].remote_motor_control = 0;
  // Each refusal returns kMotorNotAllowed before any byte is sent, which engine_.idle() confirms
  // below.
  EXPECT_EQ(motor_control(MOTOR_UP, 1, 2), kMotorNotAllowed);
  EXPECT_EQ(motorPatrolControlRequest(PATROL_RUN, 2, 1, 1, 0), kMotorNotAllowed);
  EXPECT_EQ(getPatrolSettingRequest(2), kMotorNotAllowed);
  EXPECT_EQ(OpticalZoom(1, 2), kMotorNotAllowed);
  // ChangeRS485MoveSpeed takes no channel and checks the permission in record 6.
  gIPCSettings_ipad[6].remote_motor_control = 0;
  EXPECT_EQ(ChangeRS485MoveSpeed(1), kMotorNotAllowed);
  EXPECT_TRUE(engine_.idle());

  // With permission given, the same call sends and returns its positive byte count, which never
  // equals kMotorNotAllowed.
  gIPCSettings_ipad[2].remote_motor_control = 1;
  const int sent = getPatrolSettingRequest(2);
  EXPECT_GT(sent, 0);
  EXPECT_NE(sent, kMotorNotAllowed);
  EXPECT_FALSE(engine_.next().empty());
  // Clears the flag again, leaving record 2 as the test found it.
  gIPCSettings_ipad[2].remote_motor_control = 0;
}

TEST_F(LinkRequests, ModelIdListOfThreeCameras) {
  std::vector<uint8_t> tlvs;
  // Each TLV is 12 bytes: the 2, the 10, nine ID characters and a trailing 0.
  for (const char *id : {"111111111", "222222222", "333333333"}) {
    tlvs.push_back(2);
    tlvs.push_back(10);
    tlvs.insert(tlvs.end(), id, id + 9);
    tlvs.push_back(0);
  }
  // Three 12-byte TLVs make 36 bytes. Adding the 9-byte head and 3-byte end gives 48.
  EXPECT_EQ(SendQueryingModelIDForCamIDsWithTLVData(tlvs.data(), static_cast<int>(tlvs.size())), 48);
  Bytes got = engine_.next();
  ASSERT_EQ(got.size(), 48u);
  EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 9)), "AB CD 00 2C 01 13 01 01 06");
  // The body equals the caller's TLVs byte for byte, so the builder copies them unchanged.
  EXPECT_EQ(Bytes(got.begin() + 9, got.end() - 3), tlvs);
  // A zero length is refused before anything is sent.
  EXPECT_EQ(SendQueryingModelIDForCamIDsWithTLVData(tlvs.data(), 0), -1);
  // 30 bytes hold two whole TLVs (24) and 6 bytes of the third. The cut TLV refuses the whole
  // list, not just its tail.
  EXPECT_EQ(SendQueryingModelIDForCamIDsWithTLVData(tlvs.data(), 30), -1) << "the last TLV is cut";
  EXPECT_TRUE(engine_.idle());
}

TEST_F(LinkRequests, ModelIdListOver681CamerasIsSplit) {
  std::vector<uint8_t> tlvs;
  for (int i = 0; i < 1000; ++i) {
    char id[10];
    // i stays below 1000, so every ID is nine digits from 100000000 to 100000999, which fits the
    // 9-byte copy below.
    snprintf(id, sizeof id, "%09d", 100000000 + i);
    tlvs.push_back(2);
    tlvs.push_back(10);
    tlvs.insert(tlvs.end(), id, id + 9);
    tlvs.push_back(0);
  }
  int sent = SendQueryingModelIDForCamIDsWithTLVData(tlvs.data(), static_cast<int>(tlvs.size()));
  Bytes first = engine_.next();
  Bytes second = engine_.next();
  // 12 + 681 * 12 = 8184 fits in 8192, while a 682nd camera would make 8196, so the split falls
  // after camera 681.
  EXPECT_EQ(first.size(), 12u + 681 * 12);
  EXPECT_LE(first.size(), 8192u);
  // The remaining 1000 - 681 = 319 cameras go in the second datagram.
  EXPECT_EQ(second.size(), 12u + 319 * 12);
  // The builder returns the sum of both datagrams' sizes, not the size of either one.
  EXPECT_EQ(sent, static_cast<int>(first.size() + second.size()));
  // Each datagram's 9-byte head and 3-byte end are dropped, so the joined bodies must equal the
  // input.
  Bytes joined(first.begin() + 9, first.end() - 3);
  joined.insert(joined.end(), second.begin() + 9, second.end() - 3);
  EXPECT_EQ(joined, tlvs) << "every camera once, in order";
}

TEST_F(LinkRequests, VideoAndNightModeRequests) {
  auto video = [] {
    IPC_CHANNEL_SETTINGS_T &r = gIPCSettings_ipad[6];
    // The comma operator chains assignments. Every field here is something SetVideoSettings or
    // Set3GPPSettings copies into its rows.
    r.setVideoWidth(640), r.setVideoHeight(480), r.bandwidth = 0x0102, r.bandwidth_kbps = 0, r.frame_rate = 15;
    r.microphone = 2, r.auto_mode = 1, r.place = 2, r.frequency = 3, r.led_mode = 4, r.brightness = 5, r.motion = 6, r.osd = 1;
    r.remote_motor_control = 1, r.colour = 7, r.var66 = 9;
    r.preference = 2, r.flip = 1, r.low_light = 1, r.sharpness = 3;
  };
  // presences adds only the present flags to video, so the optional-value row differs from the
  // plain write only by the fields those flags allow.
  auto presences = [video] {
    video();
    IPC_CHANNEL_SETTINGS_T &r = gIPCSettings_ipad[6];
    r.preference_present = 1, r.flip_present = 1, r.low_light_present = 1, r.sharpness_present = 1;
  };
  const Golden rows[] = {
      {"video read", nullptr, [] { return GetVideoSettings(kCam); }, "AB CD 00 14 01 0B " W6 ID END},
      {"video write without optional values", video, [] { return SetVideoSettings(kCam, "ad", "pw"); },
       "AB CD 00 4B 01 0D " HEAD6 "04 02 02 80 05 02 01 E0 06 02 02 01 07 01 0F 12 01 02 13 01 01 16 01 02 "
       "17 01 03 18 01 04 19 01 05 24 01 06 25 01 01 2B 01 01 41 01 07 " END},
      {"video write with the camera's own rate", [video] { video(), gIPCSettings_ipad[6].bandwidth_kbps = 1000; },
       [] { return SetVideoSettings(kCam, "ad", "pw"); },
       "AB CD 00 4F 01 0D " HEAD6 "04 02 02 80 05 02 01 E0 06 02 02 01 65 02 03 E8 07 01 0F 12 01 02 13 01 01 "
       "16 01 02 17 01 03 18 01 04 19 01 05 24 01 06 25 01 01 2B 01 01 41 01 07 " END},
      {"video write with every optional value", presences, [] { return SetVideoSettings(kCam, "ad", "pw"); },
       "AB CD 00 63 01 0D " HEAD6 "04 02 02 80 05 02 01 E0 06 02 02 01 07 01 0F 12 01 02 13 01 01 16 01 02 "
       "17 01 03 18 01 04 19 01 05 24 01 06 25 01 01 2B 01 01 34 01 01 35 01 02 3D 01 01 3E 01 01 3F 01 01 "
       "40 01 01 41 01 07 56 01 01 57 01 03 " END},
      {"mobile-stream read", nullptr, [] { return Get3GPPSettings(kCam); }, "AB CD 00 14 01 2B 01 01 00 " ID END},
      {"mobile-stream write", video, [] { return Set3GPPSettings(kCam, "ad", "pw"); },
       "AB CD 00 36 01 2D 01 01 00 " ID CRED "04 02 02 80 05 02 01 E0 06 02 02 01 07 01 0F 12 01 02 13 01 01 "
       "42 01 09 " END},
      {"night-mode read", nullptr, [] { return getNightModeSettings(kCam); }, "AB CD 00 14 01 27 " W6 ID END},
      {"night-mode write", [] { for (int i = 0; i < 9; ++i) night_model_settings[i] = static_cast<uint8_t>(i + 1); },
       [] { return setNightModeSettings(kCam, "ad", "pw"); },
       "AB CD 00 36 01 29 " HEAD6 "36 01 01 37 01 02 38 01 03 39 01 04 3A 01 05 3B 01 06 54 01 08 55 01 09 " END},
  };
  for (const Golden &g : rows) Check(g);
}

TEST_F(LinkRequests, ReadsPrepareTheirRecords) {
  gIPCSettings_ipad[6].mobile_stream_supported = 1;
  gIPCSettings_ipad[6].motor_indication_seen = 1;
  // The read resets record 6 before sending: mobile_stream_supported becomes 255 and
  // motor_indication_seen becomes 0.
  GetVideoSettings(kCam);
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 255);
  EXPECT_EQ(gIPCSettings_ipad[6].motor_indication_seen, 0);
  gIPCSettings_ipad[6].var194 = 1;
  // The mobile-stream read sets var194 to 255 the same way.
  Get3GPPSettings(kCam);
  EXPECT_EQ(gIPCSettings_ipad[6].var194, 255);
  night_model_settings[6] = 1;
  getNightModeSettings(kCam);
  // The night-mode read clears all of night_model_settings.
  for (uint8_t b : night_model_settings) EXPECT_EQ(b, 0);
}

TEST_F(LinkRequests, NetworkRequests) {
  auto addresses = [](uint8_t dhcp) {
    OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
    n.dhcp = dhcp;
    // inet_addr returns the address in network byte order, and the fixed-address rows carry the
    // stored words unchanged.
    n.ip = inet_addr("192.168.1.10"), n.netmask = inet_addr("255.255.255.0"), n.gateway = inet_addr("192.168.1.1");
    n.dns1 = inet_addr("8.8.8.8"), n.dns2 = inet_addr("1.1.1.1");
  };
  const Golden rows[] = {
      {"wired read", nullptr, [] { return otherSettings_getNetworkSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 42 01 60 " HEAD6 N("75") N("76") N("77") N("78") N("79") N("7A") END},
      {"Wi-Fi read", nullptr, [] { return otherSettings_getNetworkSettings(kCam, "ad", "pw", 2); },
       "AB CD 00 66 01 64 " HEAD6 N("5A") T("5B") N("5C") N("5D") T("5E") N("5F") T("60") N("7D") N("7E") N("7F")
           N("80") N("81") N("82") END},
      {"Wi-Fi read with scan", nullptr, [] { return otherSettings_getNetworkSettings(kCam, "ad", "pw", 4); },
       "AB CD 00 6A 01 64 " HEAD6 N("5A") T("5B") N("5C") N("5D") T("5E") N("5F") T("60") N("7D") N("7E") N("7F")
           N("80") N("81") N("82") T("7B") END},
      {"extended read", nullptr, [] { return otherSettings_getNetworkSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 46 01 96 " HEAD6 N("B8") N("B9") T("BA") T("BB") T("BC") T("BD") T("BE") T("BF") T("C0") END},
      {"PPPoE read for any other code", nullptr, [] { return otherSettings_getNetworkSettings(kCam, "ad", "pw", 3); },
       "AB CD 00 2C 01 68 " HEAD6 N("83") T("84") T("85") END},
      {"wired write, DHCP on: only 117", [addresses] { addresses(1); },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 24 01 62 " HEAD6 "75 04 00 00 00 01 " END},
      {"wired write, fixed addresses", [addresses] { addresses(0); },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 42 01 62 " HEAD6 "75 04 00 00 00 00 76 04 C0 A8 01 0A 77 04 FF FF FF 00 78 04 C0 A8 01 01 "
       "79 04 08 08 08 08 7A 04 01 01 01 01 " END},
      {"Wi-Fi off: 90 = 0 and nothing more", [] { gOtherSettings_network.wifi_on = 0; },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 2); },
       "AB CD 00 24 01 66 " HEAD6 "5A 04 00 00 00 00 " END},
      {"Wi-Fi WPA",
       [] {
         // wifi_on 1 makes the write carry the network's fields. The off row shows that wifi_on 0
         // carries the switch alone.
         OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
         n.wifi_on = 1, n.security_mode = 2;
         SetBlockText(n.ssid, "home");
         SetBlockText(n.key, "secret12");
       },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 2); },
       "AB CD 00 42 01 66 " HEAD6 "5A 04 00 00 00 01 5B 05 68 6F 6D 65 00 5C 04 00 00 00 02 5F 04 00 00 00 01 "
       "60 09 73 65 63 72 65 74 31 32 00 " END},
      {"Wi-Fi WEP from the scan page",
       [] {
         // Same fields as the WPA row, with security_mode 1 and a wep_encryption value, built from
         // sub-page 4.
         OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
         n.wifi_on = 1, n.security_mode = 1, n.wep_encryption = 2;
         SetBlockText(n.ssid, "home");
         SetBlockText(n.key, "abcde");
       },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 4); },
       "AB CD 00 3F 01 66 " HEAD6 "5A 04 00 00 00 01 5B 05 68 6F 6D 65 00 5C 04 00 00 00 01 5D 04 00 00 00 02 "
       "5E 06 61 62 63 64 65 00 " END},
      {"Wi-Fi addresses, fixed", [addresses] { addresses(0), gOtherSettings_network.wifi_on = 1; },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 48 01 66 " HEAD6 "5A 04 00 00 00 01 7D 04 00 00 00 00 7E 04 C0 A8 01 0A 7F 04 FF FF FF 00 "
       "80 04 C0 A8 01 01 81 04 08 08 08 08 82 04 01 01 01 01 " END},
      {"Wi-Fi addresses, DHCP", [addresses] { addresses(1), gOtherSettings_network.wifi_on = 1; },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 2A 01 66 " HEAD6 "5A 04 00 00 00 01 7D 04 00 00 00 01 " END},
      {"extended write",
       [] {
         // The extended write carries two numbers and five texts.
         OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
         n.var184 = 1, n.var185 = 2;
         // An empty text still goes out as a field of its own, as var188's entry in the expected
         // bytes shows.
         SetBlockText(n.var186, "a"), SetBlockText(n.var187, "b"), SetBlockText(n.var188, "");
         SetBlockText(n.var189, "d"), SetBlockText(n.var190, "e");
       },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 6); },
       "AB CD 00 3D 01 98 " HEAD6 "B8 04 00 00 00 01 B9 04 00 00 00 02 BA 02 61 00 BB 02 62 00 BC 01 00 "
       "BD 02 64 00 BE 02 65 00 " END},
      {"PPPoE on",
       [] {
         // The user and password go out only while pppoe_on is 1. The PPPoE off row, built from
         // code 9, carries the switch alone.
         gOtherSettings_network.pppoe_on = 1;
         SetBlockText(gOtherSettings_network.pppoe_user, "user");
         SetBlockText(gOtherSettings_network.pppoe_password, "pass");
       },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 3); },
       "AB CD 00 32 01 6A " HEAD6 "83 04 00 00 00 01 84 05 75 73 65 72 00 85 05 70 61 73 73 00 " END},
      {"PPPoE off", [] { gOtherSettings_network.pppoe_on = 0; },
       [] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", 9); },
       "AB CD 00 24 01 6A " HEAD6 "83 04 00 00 00 00 " END},
  };
  // Each row is checked in turn against the same shared blocks.
  for (const Golden &g : rows) Check(g);
}

TEST_F(LinkRequests, ScheduleRequests) {
  const Golden rows[] = {
      {"motion and e-mail read", nullptr, [] { return otherSettings_getScheduleSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 54 01 6C " HEAD6 N("6C") N("87") N("86") T("88") T("89") T("8A") T("8B") N("8C") T("8D") T("8E")
           N("A2") END},
      {"schedules read", nullptr, [] { return otherSettings_getScheduleSettings(kCam, "ad", "pw", 2); },
       "AB CD 00 46 01 78 " HEAD6 N("6C") N("93") N("95") N("B5") T("9A") N("E6") N("AE") END},
      {"SD card read", nullptr, [] { return otherSettings_getScheduleSettings(kCam, "ad", "pw", 3); },
       "AB CD 00 3C 01 74 " HEAD6 N("95") N("96") N("97") N("98") N("99") END},
      {"digital in and out read", nullptr, [] { return otherSettings_getScheduleSettings(kCam, "ad", "pw", 4); },
       "AB CD 00 42 01 70 " HEAD6 N("90") N("8F") N("93") N("92") N("91") N("94") END},
      {"speaker alarm read", nullptr, [] { return otherSettings_getScheduleSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 2A 01 92 " HEAD6 N("B5") N("B6") END},
      {"motion write, e-mail off",
       [] {
         OTHER_SETTINGS_SCHEDULE_T &s = gOtherSettings_schedule;
         // email_alarm 0 leaves every SMTP and recipient field out, as the next row's longer
         // datagram shows.
         s.motion_trigger = 1, s.motion_sensitivity = 3, s.email_alarm = 0;
       },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 30 01 6E " HEAD6 "6C 04 00 00 00 01 86 04 00 00 00 03 87 04 00 00 00 00 " END},
      {"motion write, e-mail on",
       [] {
         OTHER_SETTINGS_SCHEDULE_T &s = gOtherSettings_schedule;
         // With the e-mail alarm on, the write adds the recipients, server, port, account and the
         // field after them.
         s.motion_trigger = 1, s.motion_sensitivity = 3, s.email_alarm = 1, s.smtp_port = 25, s.smtp_use_account = 1;
         // Empty recipients are still written as fields.
         SetBlockText(s.recipient1, "a@b"), SetBlockText(s.recipient2, ""), SetBlockText(s.recipient3, "");
         SetBlockText(s.smtp_server, "smtp"), SetBlockText(s.smtp_user, "u"), SetBlockText(s.smtp_password, "p");
       },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 57 01 6E " HEAD6 "6C 04 00 00 00 01 86 04 00 00 00 03 87 04 00 00 00 01 88 04 61 40 62 00 "
       "89 01 00 8A 01 00 8B 05 73 6D 74 70 00 8C 04 00 00 00 19 8D 02 75 00 8E 02 70 00 A2 04 00 00 00 01 " END},
      {"SD card write",
       [] { gOtherSettings_schedule.sd_recording = 1, gOtherSettings_schedule.sd_full_option = 2; },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 3); },
       "AB CD 00 2A 01 76 " HEAD6 "95 04 00 00 00 01 96 04 00 00 00 02 " END},
      {"digital in and out write",
       [] {
         OTHER_SETTINGS_SCHEDULE_T &s = gOtherSettings_schedule;
         // Each value goes out as its own 4-byte field, so a duration of 300 is carried in full.
         s.di_normal = 1, s.do_normal = 0, s.do_alarm_trigger = 1, s.do_alarm_duration = 300;
       },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 4); },
       "AB CD 00 36 01 72 " HEAD6 "8F 04 00 00 00 01 91 04 00 00 00 00 93 04 00 00 00 01 94 04 00 00 01 2C " END},
      {"speaker alarm write",
       [] { gOtherSettings_schedule.speaker_trigger = 1, gOtherSettings_schedule.speaker_loop_times = 3; },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 2A 01 94 " HEAD6 "B5 04 00 00 00 01 B6 04 00 00 00 03 " END},
      {"speaker alarm write with its third value", [] { gOtherSettings_schedule.speaker_third = 2; },
       [] { return otherSettings_setScheduleSettings(kCam, "ad", "pw", 5); },
       "AB CD 00 30 01 94 " HEAD6 "B5 04 00 00 00 01 B6 04 00 00 00 03 B7 04 00 00 00 02 " END},
  };
  // Schedule rows share gOtherSettings_schedule, so the last speaker row still holds
  // speaker_trigger and speaker_loop_times from the row before it.
  for (const Golden &g : rows) Check(g);
  // Sub-page 6 has no schedule read: -1, and nothing goes out.
  EXPECT_EQ(otherSettings_getScheduleSettings(kCam, "ad", "pw", 6), -1);
  EXPECT_TRUE(engine_.idle());
}

TEST_F(LinkRequests, ScheduleTableWriteCarriesAll196Bytes) {
  // An empty span leaves a table with a count of 0, yet the write still carries all 196 bytes.
  ScheduleRecord none[1] = {};
  ASSERT_EQ(SetScheduleTable(std::span<const ScheduleRecord>(none, 0)), 0);
  // 6 head bytes, the 25 of HEAD6, the table's tag and length bytes plus its 196 bytes, and the
  // 3-byte end give 232.
  EXPECT_EQ(otherSettings_setScheduleSettings(kCam, "ad", "pw", 2), 6 + 25 + 198 + 3);
  Bytes got = engine_.next();
  ASSERT_EQ(got.size(), 232u);
  EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 6)), "AB CD 00 E4 01 7A");
  // 6 + 25 = 31 is where the table's field starts, right after HEAD6.
  EXPECT_EQ(ToHex(Bytes(got.begin() + 31, got.begin() + 37)), "9A C4 00 00 00 00") << "count 0, length 196";
  ScheduleRecord two[2] = {{1, 1, 0, 10, 20}, {2, 2, 3, 30, 40}};
  ASSERT_EQ(SetScheduleTable(two), 0);
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 2);
  got = engine_.next();
  ASSERT_EQ(got.size(), 232u);
  EXPECT_EQ(ToHex(Bytes(got.begin() + 31, got.begin() + 37)), "9A C4 00 00 00 02");
  // From offset 33, the 196 bytes equal schedule_table as SetScheduleTable left it, count
  // included, so the builder copies the table unchanged.
  EXPECT_EQ(Bytes(got.begin() + 33, got.begin() + 33 + 196),
            Bytes(gOtherSettings_schedule.schedule_table, gOtherSettings_schedule.schedule_table + 196));
}

TEST_F(LinkRequests, AdminCloudAndOtherRequests) {
  auto admin = [] {
    OTHER_SETTINGS_ADMIN_T &a = gOtherSettings_admin;
    SetBlockText(a.login_user, "admin"), SetBlockText(a.login_password, "pw2"), SetBlockText(a.video_password, "vp");
    // dst_range goes out only when daylight_saving is 1, as the two time-zone rows show.
    a.time_zone = 8, a.daylight_saving = 0;
    const uint8_t range[6] = {3, 2, 0, 10, 5, 0};
    memcpy(a.dst_range, range, 6);
    a.do_not_restart = 1;
  };
  const Golden rows[] = {
      {"information read", nullptr, [] { return otherSettings_getInformation(kCam, "ad", "pw"); },
       "AB CD 00 3C 01 5E " HEAD6 N("9B") N("9C") T("9D") T("9E") T("9F") N("A0") END},
      {"login account read", nullptr, [] { return otherSettings_getAdminSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 2A 01 7C " HEAD6 T("6D") T("6E") T("03") END},
      {"time read", nullptr, [] { return otherSettings_getAdminSettings(kCam, "ad", "pw", 2); },
       "AB CD 00 38 01 80 " HEAD6 N("70") N("71") T("72") T("74") N("73") END},
      {"login account write", admin, [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 1, 0); },
       "AB CD 00 31 01 7E " HEAD6 "6D 06 61 64 6D 69 6E 00 6E 04 70 77 32 00 03 03 76 70 00 " END},
      {"video password only", admin, [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 4, 0); },
       "AB CD 00 23 01 7E " HEAD6 "03 03 76 70 00 " END},
      {"time zone, no daylight saving", admin, [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 2, 0); },
       "AB CD 00 2A 01 82 " HEAD6 "70 04 00 00 00 08 71 04 00 00 00 00 " END},
      {"time zone with daylight saving",
       [admin] { admin(), gOtherSettings_admin.daylight_saving = 1; },
       [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 2, 0); },
       "AB CD 00 32 01 82 " HEAD6 "70 04 00 00 00 08 71 04 00 00 00 01 72 06 03 02 00 0A 05 00 " END},
      {"upgrade from an FTP server",
       [admin] {
         // With the last argument 0, sub-page 3 builds the FTP upgrade from the server, user,
         // password and file name.
         admin();
         UPGRADE_FTP_T &f = gOtherSettings_admin.upgrade.ftp;
         SetBlockText(f.server, "ftp.x"), SetBlockText(f.user, "u"), SetBlockText(f.password, "p");
         SetBlockText(f.file_name, "fw.bin");
       },
       [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 3, 0); },
       "AB CD 00 3D 01 19 01 01 00 " ID CRED "1A 06 66 74 70 2E 78 00 1B 02 75 00 1C 02 70 00 "
       "1D 07 66 77 2E 62 69 6E 00 F7 01 00 20 01 01 " END},
      {"upgrade from a download address",
       [admin] { admin(), SetBlockText(gOtherSettings_admin.upgrade.firmware_url, "http://f/x"); },
       [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 3, 1); },
       "AB CD 00 31 01 19 01 01 00 " ID CRED "F6 0B 68 74 74 70 3A 2F 2F 66 2F 78 00 F7 01 01 20 01 01 " END},
      {"cloud read", nullptr, [] { return otherSettings_GetDropBoxSettings(kCam, "ad", "pw"); },
       "AB CD 00 59 01 A0 " HEAD6 N("E5") N("E6") N("E7") N("E8") N("E9") N("EA") E("EB") E("EC") E("ED") E("EE")
           E("EF") T("F0") T("F1") END},
      {"cloud write, Dropbox, no token",
       [] {
         OTHER_SETTINGS_CLOUD_T &c = gOtherSettings_cloud;
         // select 1 with token argument 0 sends only the five numbers, with no token or NAS
         // fields.
         c.select = 1, c.recording_option = 2, c.keep_days = 7, c.left_free_space = 100, c.full_option = 1;
       },
       [] { return otherSettings_SetDropBoxSettings(kCam, "ad", "pw", 0); },
       "AB CD 00 3C 01 A2 01 01 01 " ID CRED "E5 04 00 00 00 01 E6 04 00 00 00 02 E7 04 00 00 00 07 "
       "E8 04 00 00 00 64 E9 04 00 00 00 01 " END},
      {"cloud write, NAS with token",
       [] {
         OTHER_SETTINGS_CLOUD_T &c = gOtherSettings_cloud;
         // select 0 adds the NAS address, folder, account and password, and token argument 1 adds
         // the token and its secret.
         c.select = 0, c.nas_ip = inet_addr("10.0.0.9");
         SetBlockText(c.dropbox_token, "tk"), SetBlockText(c.dropbox_token_secret, "ts");
         SetBlockText(c.nas_folder, "f"), SetBlockText(c.nas_account, "a"), SetBlockText(c.nas_password, "p");
       },
       [] { return otherSettings_SetDropBoxSettings(kCam, "ad", "pw", 1); },
       "AB CD 00 58 01 A2 01 01 01 " ID CRED "E5 04 00 00 00 00 E6 04 00 00 00 02 E7 04 00 00 00 07 "
       "E8 04 00 00 00 64 E9 04 00 00 00 01 F0 03 74 6B 00 F1 03 74 73 00 EB 04 0A 00 00 09 ED 02 66 00 "
       "EE 02 61 00 EF 02 70 00 " END},
      {"push alarm read", nullptr, [] { return otherSettings_getPushAlarmSettings(kCam, "ad", "pw"); },
       "AB CD 00 58 01 8A " HEAD6 N("86") N("90") N("A8") N("A9") N("AA") N("AB") N("AC") N("AD") N("AE") T("B0")
           END},
      {"push alarm write",
       [] {
         OTHER_SETTINGS_PUSH_NOTIFICATION_T &p = gOtherSettings_pushNotification;
         // The push write carries these four fields and no others.
         p.sound_sensitivity = 2, p.high_temperature = 30, p.low_temperature = 5, p.temperature_type = 1;
       },
       [] { return otherSettings_setPushAlarmSettings(kCam, "ad", "pw"); },
       "AB CD 00 36 01 8C " HEAD6 "A8 04 00 00 00 02 AB 04 00 00 00 1E AC 04 00 00 00 05 AD 04 00 00 00 01 " END},
      {"reboot", nullptr, [] { return otherSettings_reboot(kCam, "ad", "pw"); }, "AB CD 00 24 01 84 " HEAD6 N("6F") END},
      {"supported types on window 15", nullptr, [] { return otherSettings_getAllSupportedTypes(kCam, "ad", "pw"); },
       "AB CD 00 24 01 58 01 01 0F " ID CRED N("A3") END},
      {"e-mail alarm write", [] { gIPCSettings_ipad[6].email_alarm = 1; },
       [] { return SetEmailAlarmSettings(kCam, "ad", "pw"); }, "AB CD 00 24 01 5C " HEAD6 "6C 04 00 00 00 01 " END},
      {"e-mail alarm read", nullptr, [] { return GetEmailAlarmOnOff(kCam); }, "AB CD 00 1A 01 5A " W6 ID N("6C") END},
      {"temperature records", nullptr, [] { return GetTemperatureRecord(kCam); },
       "AB CD 00 17 01 9E " W6 ID E("E4") END},
  };
  // The rows run in order on the shared blocks, and each reads its one datagram.
  for (const Golden &g : rows) Check(g);
}

TEST_F(LinkRequests, UpgradeRequestMarksTheStatusUnset) {
  // Every field starts off the values the upgrade request sets, so each assertion below sees a
  // change.
  gUpgradeStatus = UPGRADE_STATUS_T{1, 7, 5, 40};
  // Sending the upgrade request resets gUpgradeStatus: failed and reason become 0, status and
  // percentage become -1.
  otherSettings_setAdminSettings(kCam, "ad", "pw", 3, 0);
  EXPECT_EQ(gUpgradeStatus.failed, 0);
  EXPECT_EQ(gUpgradeStatus.reason, 0);
  EXPECT_EQ(gUpgradeStatus.status, -1);
  EXPECT_EQ(gUpgradeStatus.percentage, -1);
  // Takes the upgrade request off the capture.
  engine_.next();
}

// A plain TEST without the fixture, so the link is never started. ResetLinkState and
// ResetSettingsBlocks clear what earlier tests left in the globals.
TEST(LinkRequestsBeforeStart, EveryBuilderReturnsMinusOneAndChangesNothing) {
  ResetLinkState();
  ResetSettingsBlocks();
  ASSERT_FALSE(OSRRunning());
  gIPCSettings_ipad[1].remote_motor_control = 1;
  EXPECT_EQ(SendPLAY(kCam, "pw", 0, 1, 5), -1);
  // A failed play here leaves the status at 0, unlike the kStatusFailed that a started link gives
  // when no port is free.
  EXPECT_EQ(gConnectionStatus_ipad[1].load(), 0) << "a play before the link starts changes no status";
  EXPECT_EQ(SendPlayback(kCam, "pw", "f", 1, 6), -1);
  EXPECT_EQ(SendSTOP(1), -1);
  EXPECT_EQ(SendCLOSE(), -1);
  EXPECT_EQ(motor_control(6, 1, 1), -1);
  EXPECT_EQ(GetVideoSettings(kCam), -1);
  EXPECT_EQ(otherSettings_getInformation(kCam, "ad", "pw"), -1);
  // The read returned -1 before resetting its record, so mobile_stream_supported keeps 0 instead
  // of 255.
  EXPECT_EQ(gIPCSettings_ipad[6].mobile_stream_supported, 0);
}

TEST_F(LinkRequests, ChannelsOutsideTheWallAreRefused) {
  // Channel 7 is refused while 6 is accepted elsewhere in this file, and -1, 8 and 9 are refused
  // too.
  EXPECT_EQ(SendPLAY(kCam, "pw", 0, 7, 5), -1);
  EXPECT_EQ(SendSTOP(-1), -1);
  EXPECT_EQ(SendAudioCommand(1, 9), -1);
  selectedChannelNumber = 8;
  EXPECT_EQ(SendAudioData(std::vector<uint8_t>(800)), -1);
  // An explicit channel is checked as well, whatever selectedChannelNumber says.
  EXPECT_EQ(SendAudioData(std::vector<uint8_t>(800), 7), -1);
  EXPECT_EQ(SendAudioData(std::vector<uint8_t>(800), -1), -1);
  // No refusal sent anything.
  EXPECT_TRUE(engine_.idle());
}

// Collects every log line while the sink below is set.
std::string g_logged;
void Keep(const char *line, size_t len) { g_logged.append(line, len); }

TEST_F(LinkRequests, SecretsNeverReachTheLog) {
  g_logged.clear();
  // exchange saves the current filter and sets 1 so these builders log. The saved value is put
  // back after the calls.
  uint32_t filter = debugFilter.exchange(1);
  SetLogSink(Keep);
  // A playback, Wi-Fi writes in both security modes, and an e-mail schedule write each handle a
  // secret that their log lines must mask.
  SendPlayback(kCam, "hunter2", "f", 1, 6);
  OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
  n.wifi_on = 1, n.security_mode = 2;
  SetBlockText(n.key, "wpa-secret");
  otherSettings_setNetworkSettings(kCam, "ad", "pw", 2);
  n.security_mode = 1;
  otherSettings_setNetworkSettings(kCam, "ad", "pw", 2);
  OTHER_SETTINGS_SCHEDULE_T &sch = gOtherSettings_schedule;
  sch.email_alarm = 1;
  SetBlockText(sch.smtp_user, "mailuser"), SetBlockText(sch.smtp_password, "mailpass");
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 1);
  // The sink is removed before the checks, so nothing logged after this point reaches g_logged.
  SetLogSink(nullptr);
  debugFilter = filter;
  // No secret may appear anywhere in what was logged.
  for (const char *secret : {"hunter2", "wpa-secret", "mailuser", "mailpass"})
    EXPECT_EQ(g_logged.find(secret), std::string::npos) << secret;
  // The masked forms must be present, which proves the lines were logged with their secrets
  // replaced and not left out.
  EXPECT_NE(g_logged.find("Playback ID:123456789/***"), std::string::npos) << g_logged;
  EXPECT_NE(g_logged.find("WPA, key = ***"), std::string::npos);
  EXPECT_NE(g_logged.find("U:***, P:***"), std::string::npos);
}

}  // namespace
