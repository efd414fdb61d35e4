// The browsers' logic without widgets: the packet carry, Dropbox names, SD-card grouping and
// polls, the local tree and its labels, and the firmware decisions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "browse/dropbox_names.h"
#include "settings/core/firmware_check.h"
#include "settings/core/firmware_catalog_matcher.h"
#include "browse/local_tree.h"
#include "browse/sd_list.h"
#include "browse/ts_packet_carry.h"

using namespace ostrel::browse;
using namespace ostrel::settings;

namespace {

// ---- TsPacketCarry ----

struct CarryRun {
  // The bytes delivered, in order.
  std::vector<uint8_t> out;
  // The length passed to each callback. Each must be a whole number of 188-byte packets.
  std::vector<size_t> calls;
};

// Pushes in through a TsPacketCarry in pieces whose sizes cycle through pieces, cutting the last
// piece to what is left, then clears. Whatever the carry still holds at the end never reaches out.
// pieces must not be empty.
CarryRun Carry(const std::vector<uint8_t> &in, const std::vector<size_t> &pieces) {
  CarryRun run;
  TsPacketCarry carry([&](const uint8_t *d, size_t n) {
    run.calls.push_back(n);
    run.out.insert(run.out.end(), d, d + n);
  });
  size_t off = 0;
  for (size_t i = 0; off < in.size(); ++i) {
    size_t n = std::min(pieces[i % pieces.size()], in.size() - off);
    carry.push(in.data() + off, n);
    off += n;
  }
  carry.clear();
  return run;
}

std::vector<uint8_t> Stream(size_t n) {
  std::vector<uint8_t> s(n);
  // Each byte depends on its position and on its packet number (i / 188). Dropped, repeated or
  // reordered packets therefore fail the comparison: byte 0 is 0, byte 188 is 197.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i * 31 + i / 188);
  return s;
}

TEST(BrowseTsCarry, PiecesOfEverySizeComeOutAsWholePackets) {
  const std::vector<std::vector<size_t>> cases = {{1}, {187}, {188}, {189}, {376}, {1, 187, 188, 189, 376}, {1000}};
  // Uses exactly 40 packets, then 40 packets plus 77 bytes. Those 77 trailing bytes never come
  // out.
  for (size_t total : {188u * 40, 188u * 40 + 77}) {
    const auto in = Stream(total);
    for (const auto &pieces : cases) {
      CarryRun r = Carry(in, pieces);
      const size_t whole = total - total % 188;
      ASSERT_EQ(r.out.size(), whole) << pieces[0];
      EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), in.begin())) << pieces[0];
      for (size_t n : r.calls) EXPECT_TRUE(n > 0 && n % 188 == 0) << n;
    }
  }
}

TEST(BrowseTsCarry, RandomPieces) {
  // A fixed seed gives every run the same random piece sizes, from 1 to 700 bytes.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    const auto in = Stream(188 * 30 + rng() % 188);
    std::vector<size_t> pieces;
    for (int i = 0; i < 20; ++i) pieces.push_back(1 + rng() % 700);
    CarryRun r = Carry(in, pieces);
    ASSERT_EQ(r.out.size(), in.size() - in.size() % 188);
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), in.begin()));
    for (size_t n : r.calls) ASSERT_EQ(n % 188, 0u);
  }
}

TEST(BrowseTsCarry, ClearDropsTheHeldPart) {
  std::vector<size_t> calls;
  TsPacketCarry carry([&](const uint8_t *, size_t n) { calls.push_back(n); });
  const auto in = Stream(188 * 2);
  // 100 bytes are less than one packet, so nothing is delivered and the bytes are held.
  carry.push(in.data(), 100);
  EXPECT_TRUE(carry.holdsPartial());
  carry.clear();
  carry.push(in.data(), 188);
  // There is one callback of 188, so the 100 held bytes were dropped, not placed in front of the
  // new packet.
  EXPECT_EQ(calls, std::vector<size_t>{188});
  EXPECT_EQ(carry.held(), 0u);
}

// ---- Dropbox names ----

TEST(BrowseDropboxNames, OnlyTheFormsWeBuildPathsFromAreListed) {
  // A camera folder is N@, nine digits, a dash and nine digits, and the camera is the part after
  // the dash. Any other form, including a path-like tail, gives nothing.
  const struct {
    const char *name;
    const char *camera;
  } cameras[] = {{"N@123456789-123456789", "123456789"}, {"N@123456789-987654321", "987654321"},
                 {"N@12345678-123456789", nullptr},      {"N@123456789-12345678a", nullptr},
                 {"N@123456789", nullptr},               {"X@123456789-123456789", nullptr},
                 {"N@123456789-123456789-1", nullptr},   {"N@123456789-../../../x", nullptr}};
  for (const auto &c : cameras) {
    auto got = DropboxCameraFromFolder(QString::fromLatin1(c.name));
    EXPECT_EQ(got.has_value(), c.camera != nullptr) << c.name;
    if (got && c.camera) {
      EXPECT_EQ(*got, QString::fromLatin1(c.camera));
    }
  }
  // A day is exactly eight digits, shown as yyyy/mm/dd. A recording is six digits plus .crf, shown
  // as hh:mm:ss.
  const struct {
    const char *name;
    const char *label;
  } days[] = {{"20261212", "2026/12/12"}, {"2026121", nullptr}, {"202612120", nullptr}, {"2026-1-1", nullptr}},
    files[] = {{"130509.crf", "13:05:09"}, {"130509.sdb", nullptr}, {"13059.crf", nullptr}, {"1305090.crf", nullptr},
               {"13a509.crf", nullptr}, {"130509.crf.part", nullptr}};
  for (const auto &c : days) {
    auto got = DropboxDayLabel(QString::fromLatin1(c.name));
    EXPECT_EQ(got.has_value(), c.label != nullptr) << c.name;
    if (got && c.label) {
      EXPECT_EQ(*got, QString::fromLatin1(c.label));
    }
  }
  for (const auto &c : files) {
    auto got = DropboxTimeLabel(QString::fromLatin1(c.name));
    EXPECT_EQ(got.has_value(), c.label != nullptr) << c.name;
    if (got && c.label) {
      EXPECT_EQ(*got, QString::fromLatin1(c.label));
    }
  }
}

TEST(BrowseDropboxNames, LabelsBackToPaths) {
  // Labels turn back into folder and file names under /IPCamRecordFiles/Recording. A camera, day
  // or time not in the expected form gives nothing.
  EXPECT_EQ(DropboxRecordingPath("123456789", "2026/12/12", "13:05:09").value_or(""),
            "/IPCamRecordFiles/Recording/N@123456789-123456789/20261212/130509.crf");
  EXPECT_EQ(DropboxDayPath("123456789", "2026/12/12").value_or(""),
            "/IPCamRecordFiles/Recording/N@123456789-123456789/20261212");
  EXPECT_FALSE(DropboxRecordingPath("12345678/", "2026/12/12", "13:05:09"));
  EXPECT_FALSE(DropboxRecordingPath("123456789", "2026/12/1", "13:05:09"));
  EXPECT_FALSE(DropboxRecordingPath("123456789", "2026/12/12", "13:05"));
}

// ---- SD list ----

class BrowseSdTimeZone : public ::testing::TestWithParam<const char *> {
 protected:
  // Saves TZ, sets the zone under test and calls tzset so the C library uses it. TearDown restores
  // or unsets TZ, so later tests see the original zone.
  void SetUp() override {
    const char *old = getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// timegm reads the fields as UTC, so the result does not depend on TZ.
uint32_t Gmt(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<uint32_t>(timegm(&tm));
}

TEST_P(BrowseSdTimeZone, DaysAreGmtDays) {
  // The list is given out of order. It must come back grouped by UTC day, with days ascending and
  // times ascending within each day, in every zone.
  const QList<uint32_t> list = {Gmt(2026, 3, 15, 13, 0, 0), Gmt(2026, 3, 14, 13, 5, 9), Gmt(2026, 3, 14, 13, 10, 0)};
  auto days = GroupSdRecordings(list);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].key, "2026/03/14");
  EXPECT_EQ(days[0].times, QStringList({"13:05:09", "13:10:00"}));
  EXPECT_EQ(days[1].key, "2026/03/15");
  EXPECT_EQ(days[1].times, QStringList({"13:00:00"}));
  // Going back from the labels must give the same seconds, and the card path as day
  // folder/time.crf.
  EXPECT_EQ(SdStartTime("2026/03/14", "13:05:09").value_or(0), static_cast<int64_t>(Gmt(2026, 3, 14, 13, 5, 9)));
  EXPECT_EQ(SdPlayFileName("2026/03/14", "13:05:09").value_or(""), "20260314/130509.crf");
}

INSTANTIATE_TEST_SUITE_P(Zones, BrowseSdTimeZone, ::testing::Values("America/Los_Angeles", "Asia/Tokyo", "UTC"));

TEST(BrowseSdList, FailureTextsByReason) {
  const struct {
    int reason;
    const char *key;
  } cases[] = {{27, "access denied"}, {21, "storage file fail"}, {19, "storage unavailable"}, {3, "retrieve failed"}};
  for (const auto &c : cases) {
    SdListPoll poll;
    poll.start();
    // responseCode 1 with the end mark set is a failure carrying failedReason.
    auto out = poll.poll({}, true, {{"responseCode_i", 1}, {"failedReason_i", c.reason}});
    EXPECT_EQ(out.step, SdListPoll::Step::kFailed);
    // The displayed code is the reason plus 10: 27 gives 37.
    EXPECT_EQ(out.displayCode, c.reason + 10);
    EXPECT_EQ(out.failKey, c.key);
    // The same through an error response without the end mark.
    poll.start();
    out = poll.poll({}, false, {{"responseCode_i", 1}, {"failedReason_i", c.reason}});
    EXPECT_EQ(out.failKey, c.key);
  }
  SdListPoll poll;
  // A single value in the list, the negated reason stored as uint32, fails the same way as reason
  // 27.
  auto single = poll.poll({static_cast<uint32_t>(-27)}, false, {});
  EXPECT_EQ(single.step, SdListPoll::Step::kFailed);
  EXPECT_EQ(single.displayCode, 37);
  EXPECT_EQ(single.failKey, "access denied");
}

TEST(BrowseSdList, PartsThenEndMarkAndTheTimeout) {
  SdListPoll poll;
  poll.start();
  const QList<uint32_t> part = {Gmt(2026, 1, 2, 3, 4, 5)};
  // Partial lists keep the poll alive and never count towards the limit.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(poll.poll(part, false, {}).step, SdListPoll::Step::kPartial) << "parts never time out";
  auto done = poll.poll(part + QList<uint32_t>{Gmt(2026, 1, 3, 0, 0, 0)}, true, {});
  EXPECT_EQ(done.step, SdListPoll::Step::kDone);
  EXPECT_EQ(done.days.size(), 2u);

  poll.start();
  // kSdPollLimit - 1 empty polls wait, and the next one fails with the timeout key.
  for (int i = 1; i < kSdPollLimit; ++i) ASSERT_EQ(poll.poll({}, false, {}).step, SdListPoll::Step::kWait) << i;
  auto late = poll.poll({}, false, {});
  EXPECT_EQ(late.step, SdListPoll::Step::kFailed);
  EXPECT_EQ(late.failKey, kSdWaitTimeoutKey);
}

TEST(BrowseSdList, DeletePollAndRefusal) {
  SdDeletePoll del;
  del.start();
  // Replies of another message type are skipped. Type 157 decides: responseCode 0 is deleted, 1 is
  // failed.
  EXPECT_EQ(del.poll({{"msgType_i", 139}, {"responseCode_i", 0}}), SdDeletePoll::Step::kWait) << "a foreign reply";
  EXPECT_EQ(del.poll({{"msgType_i", 157}, {"responseCode_i", 0}}), SdDeletePoll::Step::kDeleted);
  EXPECT_EQ(del.poll({{"msgType_i", 157}, {"responseCode_i", 1}, {"failedReason_i", 3}}), SdDeletePoll::Step::kFailed);
  del.start();
  // Without any reply, the delete poll times out after the same number of polls as the list poll.
  for (int i = 1; i < kSdPollLimit; ++i) ASSERT_EQ(del.poll({}), SdDeletePoll::Step::kWait);
  EXPECT_EQ(del.poll({}), SdDeletePoll::Step::kFailed);
  // Deletion is refused only when the flag is set and the two times are equal.
  EXPECT_TRUE(SdDeleteRefused(true, "13:05:09", "13:05:09"));
  EXPECT_FALSE(SdDeleteRefused(false, "13:05:09", "13:05:09"));
  EXPECT_FALSE(SdDeleteRefused(true, "13:05:09", "13:05:10"));
  // A month of 13 or a letter in the time gives no start time.
  EXPECT_FALSE(SdStartTime("2026/13/14", "13:05:09"));
  EXPECT_FALSE(SdStartTime("2026/03/14", "1x:05:09"));
}

// ---- Local tree ----

TEST(BrowseLocalTree, LabelsAndToolTips) {
  // Each case gives a folder or file name, the expected label and the expected tooltip (nullptr
  // for none). Names that fit no known form keep their own name as label.
  const struct {
    const char *name, *label, *tip;
  } cases[] = {{"L@Garage-123456789", "Garage", "123456789"},
               {"L@Front-door-123456789", "Front-door", nullptr},
               {"Recording", "Local Playback", nullptr},
               {"20261212", "20261212", nullptr},
               {"130509.sdb", "13:05:09", "130509.sdb"},
               {"235959.crf", "23:59:59", "235959.crf"},
               {"246000.sdb", "246000.sdb", nullptr},
               {"130509.jpg", "130509.jpg", nullptr},
               {"L@Garage", "Garage", nullptr}};
  for (const auto &c : cases) {
    EXPECT_EQ(LocalRecordingLabel(c.name, "Local Playback"), c.label) << c.name;
    auto tip = LocalRecordingToolTip(c.name);
    EXPECT_EQ(tip.has_value(), c.tip != nullptr) << c.name;
    if (tip && c.tip) {
      EXPECT_EQ(*tip, c.tip);
    }
  }
}

// Creates an empty file. If it cannot be opened for writing, the test fails.
void Touch(const QString &path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(BrowseLocalTree, FolderTree) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/Recording";
  const QString day = root + "/L@Garage-123456789/20261212";
  ASSERT_TRUE(QDir().mkpath(day));
  // Of these five files, only the two six-digit .sdb and .crf names count as recordings.
  for (const char *f : {"130509.sdb", "131000.crf", "temp-ch6.sdb", "notes.txt", "140000.sdb-journal"}) Touch(day + "/" + f);
  // Folders that open onto nothing: an empty day, a day holding only the store of a camera playing
  // live, a camera that only ever played live, a folder of the user's holding no recording.
  ASSERT_TRUE(QDir().mkpath(root + "/L@Garage-123456789/20261213"));
  ASSERT_TRUE(QDir().mkpath(root + "/L@Garage-123456789/20261214"));
  Touch(root + "/L@Garage-123456789/20261214/temp-ch0.sdb");
  ASSERT_TRUE(QDir().mkpath(root + "/L@Hall-111222233/20261212"));
  Touch(root + "/L@Hall-111222233/20261212/temp-ch1.sdb");
  ASSERT_TRUE(QDir().mkpath(root + "/kept/older/notes"));
  Touch(root + "/kept/older/notes/readme.txt");
  // A folder of the user's with a recording two levels down is listed.
  ASSERT_TRUE(QDir().mkpath(root + "/copies/2025"));
  Touch(root + "/copies/2025/080000.crf");

  // Three kinds of folder are left out: days without a recording, cameras holding only temp-ch
  // stores, and user folders without a recording at any depth.
  auto item = LocalRecordingItem::rootAt(root);
  EXPECT_EQ(item->relativePath(), "Recording");
  QStringList top;
  for (int i = 0; i < item->numberOfChildren(); ++i) top << item->childAtIndex(i)->relativePath();
  top.sort();
  ASSERT_EQ(top, QStringList({"L@Garage-123456789", "copies"}));
  LocalRecordingItem *cam = item->childAtIndex(0)->relativePath() == "copies" ? item->childAtIndex(1) : item->childAtIndex(0);
  ASSERT_EQ(cam->numberOfChildren(), 1) << "only the day that holds recordings";
  LocalRecordingItem *d = cam->childAtIndex(0);
  ASSERT_EQ(d->relativePath(), "20261212");
  ASSERT_EQ(d->numberOfChildren(), 2);
  QStringList names;
  for (int i = 0; i < 2; ++i) {
    LocalRecordingItem *f = d->childAtIndex(i);
    names << f->relativePath();
    // A file reports -1 children: a leaf that cannot be expanded.
    EXPECT_EQ(f->numberOfChildren(), -1);
    EXPECT_TRUE(f->isPlayable());
    EXPECT_EQ(f->fullPath(), day + "/" + f->relativePath());
  }
  names.sort();
  EXPECT_EQ(names, QStringList({"130509.sdb", "131000.crf"}));
  // An index past the end gives nullptr.
  EXPECT_EQ(d->childAtIndex(5), nullptr);
  EXPECT_FALSE(d->isPlayable());

  // A root with no recording at all still shows, and opens onto nothing.
  QTemporaryDir bare;
  ASSERT_TRUE(QDir().mkpath(bare.path() + "/Recording/L@Porch-123045256/20261212"));
  // A root with no playable file below it reports 0 children, unlike a missing root, which reports
  // -1.
  EXPECT_EQ(LocalRecordingItem::rootAt(bare.path() + "/Recording")->numberOfChildren(), 0);

  auto missing = LocalRecordingItem::rootAt(tmp.path() + "/nothing");
  EXPECT_EQ(missing->numberOfChildren(), -1) << "a missing root is one row that cannot be expanded";
}

// ---- Firmware ----

struct Catalogues {
  QVariantMap text, json;
  QMap<QString, QString> mapping;
};

// Builds a camera with a fixed ID and model M1, the key the catalogues below use.
FirmwareCamera Cam(uint32_t fw, uint32_t config, uint8_t byte2 = 0) {
  FirmwareCamera c;
  c.camID = "004018052";
  c.clientModelID = "M1";
  c.fwVersion = fw;
  c.configVersion = config;
  c.functionByte2 = byte2;
  return c;
}

TEST(BrowseFirmware, Thresholds) {
  // With 0 as first argument, the download address is used from firmware 30605 on. With 1, it is
  // used even at firmware 100.
  EXPECT_FALSE(TakesDownloadAddress(0, 30604));
  EXPECT_TRUE(TakesDownloadAddress(0, 30605));
  EXPECT_TRUE(TakesDownloadAddress(1, 100));
  EXPECT_FALSE(TakesConfigThenFirmware(30406));
  EXPECT_TRUE(TakesConfigThenFirmware(30407));
}

TEST(BrowseFirmware, TextPath) {
  // M1 lists firmware version, firmware file, config version and config file. FTP holds four
  // fields used for the upload login.
  QVariantMap text{{"M1", QStringList{"30500", "fw.bin", "12", "cfg.bin"}}, {"FTP", QStringList{"ftp", "u", "p", "x"}}};
  const struct {
    uint32_t fw, config;
    bool skipFw, skipConfig;
    FirmwarePrompt want;
  } cases[] = {
      {30400, 5, false, false, FirmwarePrompt::kFirmware}, {30500, 5, false, false, FirmwarePrompt::kConfig},
      {30500, 12, false, false, FirmwarePrompt::kNone},    {30400, 5, true, false, FirmwarePrompt::kConfig},
      {30400, 5, true, true, FirmwarePrompt::kNone},       {30600, 5, false, false, FirmwarePrompt::kConfig},
  };
  for (const auto &c : cases) {
    FirmwareCamera cam = Cam(c.fw, c.config);
    cam.skipFirmware = c.skipFw;
    cam.skipConfig = c.skipConfig;
    EXPECT_EQ(CheckFirmware(cam, text, {}, {}).prompt, c.want) << c.fw << " " << c.config;
  }
  // An entry with three fields, or with a version that is not a number, gives no prompt.
  QVariantMap three{{"M1", QStringList{"30500", "fw.bin", "12"}}};
  EXPECT_EQ(CheckFirmware(Cam(1, 1), three, {}, {}).prompt, FirmwarePrompt::kNone);
  QVariantMap junk{{"M1", QStringList{"v3", "fw.bin", "12", "c"}}};
  EXPECT_EQ(CheckFirmware(Cam(1, 1), junk, {}, {}).prompt, FirmwarePrompt::kNone);
}

TEST(BrowseFirmware, JsonDevicesAndSource) {
  QMap<QString, QString> mapping{{"M1", "Brand1"}};
  // Builds a JSON catalogue for Brand1, which M1 maps to, at version 30700 with the given devices
  // and source.
  auto json = [](QVariant devices, QVariant source) {
    return QVariantMap{{"Brand1", QVariantMap{{"version", "30700"}, {"devices", devices}, {"source", source},
                                               {"url", "http://127.0.0.1/fw.bin"}}}};
  };
  // 00:11:22:03:11:33 -> 004, 018, 052.
  const QVariantList mine{"00:11:22:03:11:33"}, other{"00:11:22:03:11:34"};
  // A product applies only when its devices name the camera (or are "*") and its source names
  // the camera's firmware (or starts with "*"): a device list without the camera matches none.
  const struct {
    QVariant devices, source;
    bool prompt;
  } cases[] = {
      {"*", "*", true},
      {"*", QVariantList{"*", "1"}, true},
      {mine, QVariantList{"x"}, false},
      {mine, QVariantList{"x", "30650"}, true},
      {other, "*", false},
      {other, QVariantList{"*"}, false},
      {mine, QVariantList{"x", "30000"}, false},
      {other, QVariantList{"x", "30650"}, false},
      {QVariantList{"00:11:22"}, QVariantList{"x"}, false},
      {QVariantList{"00:11:22:0z:11:33"}, QVariantList{"x"}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto d = CheckFirmware(Cam(30650, 1), {}, json(cases[i].devices, cases[i].source), mapping);
    // isSupportHttp is set in every case here.
    EXPECT_TRUE(d.isSupportHttp);
    EXPECT_EQ(d.prompt == FirmwarePrompt::kFirmware, cases[i].prompt) << "case " << i;
  }
  // A camera already at 30700 gets no prompt, even with wildcards.
  EXPECT_EQ(CheckFirmware(Cam(30700, 1), {}, json("*", "*"), mapping).prompt, FirmwarePrompt::kNone);
  // With the mapping but no JSON entry, the camera is still marked as needing an upgrade.
  EXPECT_TRUE(CheckFirmware(Cam(30650, 1), {}, {}, mapping).needFwUpgradeMark);
  EXPECT_TRUE(ostrel::settings::FirmwareCatalogMatcher::deviceEntryMatches("00:11:22:03:11:33", "004018052"));
  EXPECT_FALSE(ostrel::settings::FirmwareCatalogMatcher::deviceEntryMatches("03:11:33", "004018052"));
}

TEST(BrowseFirmware, UpgradePlans) {
  QVariantMap text{{"M1", QStringList{"30500", "fw.bin", "12", "cfg.bin"}},
                   {"FTP", QStringList{"ftp.example", "user", "pass", "x"}}};
  bool failed = false;
  // At 30407 with both steps chosen, the first plan sends the config with doNotRestart 1 and
  // copies the login. PlanSecondStep then sends the firmware with 0.
  auto both = PlanUpgrade(Cam(30407, 1), false, {true, true, true}, text, {}, {}, failed);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->fileName, "cfg.bin");
  EXPECT_EQ(both->doNotRestart.value_or(9), 1);
  EXPECT_TRUE(both->copyLogin);
  auto second = PlanSecondStep(Cam(30407, 1), text, {}, failed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fileName, "fw.bin");
  EXPECT_EQ(second->doNotRestart.value_or(9), 0);
  auto fw = PlanUpgrade(Cam(30300, 1), false, {true, false, false}, text, {}, {}, failed);
  ASSERT_TRUE(fw);
  EXPECT_EQ(fw->fileName, "fw.bin");
  EXPECT_FALSE(fw->doNotRestart);

  QVariantMap longUser = text;
  // An 18-character user name.
  longUser["FTP"] = QStringList{"ftp", QString(18, 'u'), "p", "x"};
  EXPECT_FALSE(PlanUpgrade(Cam(30300, 1), false, {true, false, false}, longUser, {}, {}, failed));
  EXPECT_TRUE(failed) << "a field longer than the block is not cut: nothing is sent";
  QVariantMap noFtp{{"M1", text["M1"]}};
  EXPECT_FALSE(PlanUpgrade(Cam(30300, 1), false, {true, false, false}, noFtp, {}, {}, failed));
  // failed was true before this call. Reading false here shows that the call sets it afresh
  // instead of leaving the old value.
  EXPECT_FALSE(failed) << "no FTP entry ends quietly";

  QMap<QString, QString> mapping{{"M1", "B"}};
  // A URL with an 80-character path is refused and sets failed. The short URL after it gives a
  // plan that sends the address.
  QVariantMap json{{"B", QVariantMap{{"url", "http://127.0.0.1/" + QString(80, 'a')}}}};
  EXPECT_FALSE(PlanUpgrade(Cam(30700, 1), true, {true, false, false}, {}, json, mapping, failed));
  EXPECT_TRUE(failed);
  json = {{"B", QVariantMap{{"url", "http://127.0.0.1/fw.bin"}}}};
  auto url = PlanUpgrade(Cam(30700, 1), true, {true, false, false}, {}, json, mapping, failed);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->useAddress);
}

TEST(BrowseFirmware, ProgressReadings) {
  // Each case gives failed, status and percent, then the expected waiting state, end key, and
  // whether the button shows.
  const struct {
    bool failed;
    int32_t status, pct;
    bool waiting;
    const char *end;
    bool button;
  } cases[] = {
      {false, -1, -1, true, "", false},
      {true, 1, 10, false, "failed", true},
      {false, 3, -1, false, "cameraIsAlreadyInTheProcessOfUpgrading.OnlyOneInstanceOfUpgradeIsAllowedAtATime", false},
      {false, 0, -1, false, "failed", true},
      {false, 0, 0, false, "idle", false},
      {false, 2, 40, false, "", false},
      {false, 4, 100, false, "", false},
      {false, 6, 0, false, "file Error", true},
      {false, 10, 0, false, "memory Error", true},
      {false, 11, 0, false, "unknown Error", true},
  };
  for (const auto &c : cases) {
    // Status -1 still waits. Statuses 0, 6, 10 and 11, and any status once failed is set, end with
    // a key and show the button. Status 3 ends with the one-upgrade-at-a-time key and no button.
    auto r = ReadUpgradeProgress(c.failed, c.status, c.pct);
    EXPECT_EQ(r.waiting, c.waiting) << c.status;
    EXPECT_EQ(r.endKey, c.end) << c.status;
    EXPECT_EQ(r.showButton, c.button) << c.status;
  }
}

}  // namespace
