// The status readers (online status, LAN search, SD-card file list, talk-back, play reply) and what
// ShareData does with their results.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "link/share_data.h"
#include "link/status_replies.h"
#include "model_test_support.h"

using namespace ostrel::link;
using model_test::Hex;
using model_test::Reply;

namespace {

// One row of expected outcome for ParseStatusRecord; when used is false, the loop stops after
// checking the reason, so the remaining fields of a rejected row are never compared and hold zeros
// only as filler.
struct StatusRow {
  const char *text;
  bool used;
  const char *id;
  uint32_t model;
  int32_t fversion, fusage;
  FunctionBits bits;
  uint32_t firmware;
  const char *client;
};

// Each text goes through ParseStatusRecord on its own; accepted rows must match every listed field
// and rejected rows must come back empty with a non-empty reason.
TEST(StatusRecord, Rows) {
  // Firmware is read in decimal with its leading zero dropped, so "030604" gives 30604. Bits are
  // read in pairs of characters, so "0a0bff00102030" gives {0x0a, 0x0b, 0xff, 0, 0x10, 0x20,
  // 0x30}.
  const StatusRow rows[] = {
      // The engine's own form: the space before a single digit counts 0.
      {"123456789-1-44-68-17- 1 0 0 0 0 0 0-030604-7-P1",
       true,
       "123456789",
       44,
       68,
       17,
       {1, 0, 0, 0, 0, 0, 0},
       30604,
       "P1"},
      {"123456789-1-5-0-0-0a0bff00102030", true, "123456789", 5, 0, 0, {0x0a, 0x0b, 0xff, 0, 0x10, 0x20, 0x30}, 0, ""},
      // Upper case is no hexadecimal digit in this record: it counts 0.
      {"123456789-1-5-0-0-0A0BFF00102030", true, "123456789", 5, 0, 0, {0, 0, 0, 0, 0x10, 0x20, 0x30}, 0, ""},
      // Two "-" in a row act as one.
      {"123456789--1-5--7-8-ff", true, "123456789", 5, 7, 8, {0xff, 0, 0, 0, 0, 0, 0}, 0, ""},
      {"123456789-1-5-0-0", false, "", 0, 0, 0, {}, 0, ""},
      // Fields over their limits: model ID of five characters, bits of sixteen, ID of ten.
      {"123456789-1-12345-0-0-00000000000000", false, "", 0, 0, 0, {}, 0, ""},
      {"123456789-1-5-0-0-0000000000000000", false, "", 0, 0, 0, {}, 0, ""},
      {"1234567890-1-5-0-0-00000000000000", false, "", 0, 0, 0, {}, 0, ""},
      {"123456789-1-5-1234567890-0-00000000000000", false, "", 0, 0, 0, {}, 0, ""},
  };
  for (const StatusRow &row : rows) {
    std::string why;
    // ParseStatusRecord fills why only when it rejects the text; the string starts empty for each
    // row.
    std::optional<StatusRecord> r = ParseStatusRecord(row.text, &why);
    // ASSERT stops at the first wrong accept or reject, so the field checks below never
    // dereference an empty optional.
    ASSERT_EQ(r.has_value(), row.used) << row.text;
    if (!r) {
      EXPECT_FALSE(why.empty()) << row.text;
      continue;
    }
    EXPECT_EQ(r->camId, row.id) << row.text;
    // Every row's second field is "1", so online is expected to be 1 in every accepted row and is
    // not kept per row.
    EXPECT_EQ(r->online, 1) << row.text;
    EXPECT_EQ(r->modelId, row.model) << row.text;
    EXPECT_EQ(r->functionVersion, row.fversion) << row.text;
    EXPECT_EQ(r->functionUsage, row.fusage) << row.text;
    EXPECT_EQ(r->functionBits, row.bits) << row.text;
    EXPECT_EQ(r->fwVersion, row.firmware) << row.text;
    EXPECT_EQ(r->clientModelId, row.client) << row.text;
  }
}

// Search records carry an address and a free-form model name between the ID and the numeric
// fields. The rows check that the parser finds the numeric fields correctly even when the name
// contains "-".
TEST(SearchRecord, Rows) {
  struct Row {
    const char *text;
    bool used;
    const char *ip;
    uint32_t model;
    int32_t fversion;
    FunctionBits bits;
  };
  // In "DQX-510-W-80-1-131-136-34-…", the text after the name splits into 80, 1, model 131,
  // function version 136, 34 and the bits, which is why model and version are still found past the
  // extra dashes.
  const Row rows[] = {
      {"123456789-192.168.1.20-DQX510-80-1-44-68-17- 1 0 0 0 0 0 0",
       true,
       "192.168.1.20",
       44,
       68,
       {1, 0, 0, 0, 0, 0, 0}},
      // A model name with two "-": the last four fields still come from the right.
      {"123456789-10.0.0.7-DQX-510-W-80-1-131-136-34-0102030405060a",
       true,
       "10.0.0.7",
       131,
       136,
       {1, 2, 3, 4, 5, 6, 10}},
      // An empty model name leaves eight fields.
      {"123456789-10.0.0.7--80-1-44-68-17-00000000000000", false, "", 0, 0, {}},
      {"123456789-10.0.0.7-M-80-1-44-68", false, "", 0, 0, {}},
      // An address of sixteen characters.
      {"123456789-192.168.100.2000-M-80-1-44-68-17-00000000000000", false, "", 0, 0, {}},
  };
  for (const Row &row : rows) {
    std::optional<SearchRecord> r = ParseSearchRecord(row.text);
    ASSERT_EQ(r.has_value(), row.used) << row.text;
    if (!r) continue;
    // Every accepted row begins with the same nine-digit ID, so the ID is checked against one
    // constant.
    EXPECT_EQ(r->camId, "123456789") << row.text;
    EXPECT_EQ(r->ip, row.ip) << row.text;
    EXPECT_EQ(r->modelId, row.model) << row.text;
    EXPECT_EQ(r->functionVersion, row.fversion) << row.text;
    EXPECT_EQ(r->functionBits, row.bits) << row.text;
  }
}

// Every reply reader must reject each broken datagram outright. The good datagram is checked last,
// to show the rejections come from the damage and not from the base bytes.
TEST(StatusReplies, MalformedDatagramsGiveNothing) {
  // Layout of good: AB CD, two length bytes, version 1, type 20, then the TLV with type 16 at
  // index 6 and its length byte at index 7. The text has 32 characters plus a NUL, so that TLV is
  // 35 bytes; with the 3-byte end TLV the length field reads 40.
  const QByteArray good = Reply(20).Text(16, "123456789-1-5-0-0-00000000000000").Bytes();
  struct Row {
    const char *name;
    QByteArray bytes;
  };
  QByteArray crossing = good;
  // A length of 0x60 (96) claims far more than the 33 bytes of text that follow, so the TLV would
  // run past the datagram.
  crossing[7] = char(0x60);  // the record's length byte now runs past the end
  QByteArray long_field = good;
  // Index 3 is the low byte of the header length; 40 becomes 50, ten more bytes than were sent.
  long_field[3] = char(long_field[3] + 10);  // length field past the bytes received
  // "five bytes" is shorter than the six-byte header. "length field under two" declares a length
  // of 1, although the length counts at least the version and type bytes.
  const Row rows[] = {
      {"five bytes", Hex("AB CD 00 01 01")},
      {"wrong marker", Hex("AB CE") + good.mid(2)},
      {"length past the end", long_field},
      {"TLV crossing the end", crossing},
      {"length field under two", Hex("AB CD 00 01 01 14")},
  };
  for (const Row &row : rows) {
    // The readers take raw bytes and a size, not a QByteArray, so each row is handed over as a
    // pointer and a count.
    const auto *p = reinterpret_cast<const uint8_t *>(row.bytes.constData());
    const size_t n = static_cast<size_t>(row.bytes.size());
    EXPECT_FALSE(ParseOnlineStatusReply(p, n)) << row.name;
    EXPECT_FALSE(ParseAutoSearchReply(p, n)) << row.name;
    EXPECT_FALSE(ParseFileListReply(p, n)) << row.name;
    EXPECT_FALSE(ParseAudioCommandReply(p, n)) << row.name;
    EXPECT_FALSE(ParsePlayReplyVersions(p, n)) << row.name;
  }
  const auto *p = reinterpret_cast<const uint8_t *>(good.constData());
  EXPECT_TRUE(ParseOnlineStatusReply(p, static_cast<size_t>(good.size())));
}

// A record text of 100 bytes or more (NUL included) is dropped and counted in skipped, and the
// rest of the datagram is still read. Here the first text is skipped and the second is kept.
TEST(StatusReplies, RecordTextsOfHundredBytesAreSkipped) {
  // The catcher has to exist before the datagram is parsed, or the "p->len >= 100" line is never
  // captured.
  model_test::LogCatcher log(LOG_ERR_DETAIL);
  // 32 characters of record, one "-" and 66 sevens make 99 characters; the NUL makes 100, the
  // first length that is skipped.
  const QByteArray long_text = "123456789-1-5-0-0-00000000000000-" + QByteArray(66, '7');  // 99 + NUL = 100
  ASSERT_EQ(long_text.size() + 1, 100);
  const QByteArray d = Reply(20).Text(16, long_text).Text(16, "234567891-1-5-0-0-00000000000000").Bytes();
  std::optional<OnlineStatusReply> r =
      ParseOnlineStatusReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].camId, "234567891");
  EXPECT_EQ(r->skipped, 1u);
  EXPECT_TRUE(log.Has("p->len >= 100"));
}

// One expected outcome of ParseFileListReply. entries lists the non-zero words only, and end is
// compared only for rows that did not fail.
struct FileRow {
  const char *name;
  QByteArray bytes;
  bool failed;
  std::vector<uint32_t> entries;
  bool end;
};

// Writes each word little-endian at offset 4*i into a zero-filled buffer of total bytes, so
// 0x01020304 becomes 04 03 02 01. Words beyond the list stay zero.
QByteArray FileData(std::vector<uint32_t> words, size_t total) {
  QByteArray d(static_cast<qsizetype>(total), '\0');
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) d[static_cast<qsizetype>(4 * i + b)] = char((words[i] >> (8 * b)) & 0xff);
  return d;
}

TEST(FileListReply, Rows) {
  // 188 bytes, which is 0xBC, the size TLV 102 announces. The zero second word and the zero
  // padding do not appear in the expected entries. TLV 103's own length byte is written as 100, so
  // the data size has to come from TLV 102.
  const QByteArray block = FileData({1425373507, 0, 1425373600, 0x01020304}, 188);
  const FileRow rows[] = {
      {"188 bytes, three entries, last part",
       Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).U8(104, 1).Bytes(),
       false,
       {1425373507, 1425373600, 0x01020304},
       true},
      {"more to come",
       Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).Bytes(),
       false,
       {1425373507, 1425373600, 0x01020304},
       false},
      {"100 bytes",
       Reply(79).U8(9, 0).Tlv(102, Hex("00 64")).Tlv(103, block.left(100), 100).U8(104, 1).Bytes(),
       true,
       {},
       false},
      {"failed with reason", Reply(79).U8(1, 6).U8(9, 1).U8(10, 27).Bytes(), true, {}, false},
      {"no result", Reply(79).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).Bytes(), true, {}, false},
      {"data announced beyond the bytes present",
       Reply(79).U8(9, 0).Tlv(102, Hex("01 78")).Tlv(103, block, 100).Bytes(),
       true,
       {},
       false},
      {"data without its length", Reply(79).U8(9, 0).Tlv(103, block, 100).Bytes(), true, {}, false},
  };
  for (const FileRow &row : rows) {
    std::optional<FileListReply> r = ParseFileListReply(reinterpret_cast<const uint8_t *>(row.bytes.constData()),
                                                        static_cast<size_t>(row.bytes.size()));
    // Every row still yields a reply; a failed result or bad sizes show up in failed, not as an
    // empty optional.
    ASSERT_TRUE(r) << row.name;
    EXPECT_EQ(r->failed, row.failed) << row.name;
    EXPECT_EQ(r->entries, row.entries) << row.name;
    // end only means something for a reply that succeeded, so failed rows leave it unchecked.
    if (!row.failed) {
      EXPECT_EQ(r->end, row.end) << row.name;
    }
  }
}

// The datagram mixes the TLVs this reader uses (window 1, result 9, ID 2, firmware 196, bits 201,
// config 197, client 198, address 156) with others. Type 40 even appears twice with different
// widths, and none of these extra values may change the fields checked below.
TEST(PlayReplyVersions, ReadsTheEngineForm) {
  const QByteArray d = Reply(4)
                           .U8(1, 2)
                           .U8(40, 44)
                           .U8(9, 0)
                           .Text(2, "123456789")
                           .Be32(196, 30605)
                           .Tlv(201, Hex("01 02 03 04 05 06 07"))
                           .Be32(197, 12)
                           .Text(198, "P2")
                           .Be32(40, 44)
                           .Tlv(156, Hex("C0 A8 01 14"))
                           .Tlv(8, Hex("9C 41"))
                           .Text(17, "15-3-3-9-5-7")
                           .U8(193, 0)
                           .Bytes();
  std::optional<PlayReplyVersions> r =
      ParsePlayReplyVersions(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->window, 2);
  EXPECT_EQ(r->camId, "123456789");
  EXPECT_EQ(r->fwVersion, 30605u);
  EXPECT_EQ(r->configVersion, 12u);
  EXPECT_EQ(r->clientModelId, "P2");
  ASSERT_TRUE(r->functionBits);
  EXPECT_EQ(*r->functionBits, (FunctionBits{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(r->lanAddress);
  // The four address bytes C0 A8 01 14 print as 192.168.1.20.
  EXPECT_EQ(DottedAddress(r->lanAddress->data()), "192.168.1.20");
}

// ---- ShareData ----

class ShareDataReplies : public model_test::DataFolders {
 protected:
  // With startListener false, the model only sees the datagrams each test passes to
  // handleDatagram.
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
  }
  void TearDown() override {
    // The model is destroyed before DataFolders restores HOME and XDG_DATA_HOME, so it never
    // outlives its temporary folders.
    model_.reset();
    DataFolders::TearDown();
  }
  std::unique_ptr<ShareData> model_;
};

// handleUpdateCamInfo fires once for each record in the datagram, and the dictionary gains one
// entry per distinct ID.
TEST_F(ShareDataReplies, TwoStatusRecordsGiveTwoRecordsAndTwoSignals) {
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  model_->handleDatagram(Reply(20)
                             .Text(16, "123456789-1-44-68-17- 1 0 0 0 0 0 0-030604-7-P1")
                             .Text(16, "234567891-1-131-0-0-00000000000000")
                             .Bytes());
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(model_->CamInfoMutableDict().size(), 2);
  auto first = spy.arg<0>(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->camID_str(), QStringLiteral("123456789"));
  // "030604" in the status text is kept as 30604.
  EXPECT_EQ(first->fw_version(), 30604u);
  EXPECT_EQ(first->clientModelID(), QStringLiteral("P1"));
  EXPECT_EQ(first->functionBits(), (CamInfo::FunctionBits{1, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(first->isOnline());
}

// A later status for the same ID replaces the model ID but keeps the old bits when its bits are
// all zero. Bits that are not all zero replace the old ones completely.
TEST_F(ShareDataReplies, SecondStatusRecordKeepsBitsOnlyWhenAllZero) {
  model_->handleDatagram(Reply(20).Text(16, "123456789-1-5-0-0-01020304050607").Bytes());
  model_->handleDatagram(Reply(20).Text(16, "123456789-1-6-0-0-00000000000000").Bytes());
  auto rec = model_->GetCamInfo(QStringLiteral("123456789"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->modelID(), 6u);
  EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{1, 2, 3, 4, 5, 6, 7}));
  model_->handleDatagram(Reply(20).Text(16, "123456789-1-6-0-0-0000ff00000000").Bytes());
  // rec is the same shared record fetched before, so the third datagram changed it in place.
  EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{0, 0, 0xff, 0, 0, 0, 0}));
}

// A search reply (type 16, records in TLV 12) replaces the whole LAN list, and
// RefreshAutoSearchList is emitted once per reply even when nothing is found.
TEST_F(ShareDataReplies, SearchReplyReplacesTheLanListAndAlwaysRefreshes) {
  model_test::Spy<> refresh(model_.get(), &ShareData::RefreshAutoSearchList);
  model_->handleDatagram(Reply(16)
                             .U8(9, 0)
                             .Text(12, "123456789-10.0.0.7-DQX-510-80-1-44-68-17-00000000000000")
                             .Text(12, "234567891-10.0.0.8-M-80-1-131-0-0-00000000000000")
                             .Bytes());
  EXPECT_EQ(refresh.count(), 1);
  ASSERT_EQ(model_->LocalCamsMutableDict().size(), 2);
  auto held = model_->LocalCamsMutableDict().value(QStringLiteral("123456789"));
  EXPECT_EQ(held->camIP_str(), QStringLiteral("10.0.0.7"));
  EXPECT_TRUE(held->isOnline());
  // The search record carries bits, but supported_features stays 0 here.
  EXPECT_EQ(held->supported_features(), 0);

  // Nothing found: the list empties, the refresh still comes, and a record a window still holds
  // stays valid.
  model_->handleDatagram(Reply(16).U8(9, 1).Bytes());
  // The empty reply, with result 1 and no records, still triggers a refresh.
  EXPECT_EQ(refresh.count(), 2);
  EXPECT_TRUE(model_->LocalCamsMutableDict().isEmpty());
  // held is a shared pointer taken before the list emptied, so it keeps the values from the first
  // search.
  EXPECT_EQ(held->modelID(), 44u);
}

// A search datagram the reader rejects leaves the earlier list in place and emits no refresh.
TEST_F(ShareDataReplies, MalformedSearchReplyChangesNothing) {
  model_->handleDatagram(Reply(16).Text(12, "123456789-10.0.0.7-M-80-1-44-68-17-00000000000000").Bytes());
  // The spy is connected after the first reply, so its count covers only the broken datagram.
  model_test::Spy<> refresh(model_.get(), &ShareData::RefreshAutoSearchList);
  QByteArray bad = Reply(16).Text(12, "234567891-10.0.0.8-M-80-1-44-68-17-00000000000000").Bytes();
  // Index 7 is the length byte of the first TLV; 0x70 (112) runs past the end of the datagram.
  bad[7] = char(0x70);
  model_->handleDatagram(bad);
  EXPECT_EQ(refresh.count(), 0);
  EXPECT_TRUE(model_->LocalCamsMutableDict().contains(QStringLiteral("123456789")));
}

// File list replies add their entries to one array until a reply carries TLV 104. A failed reply
// empties the array and marks the list ended. Each of the three replies emits
// settingsReplyArrived.
TEST_F(ShareDataReplies, FileListAccumulatesAndFailureEmpties) {
  const QByteArray block = FileData({10, 20}, 188);
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  model_->handleDatagram(Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).Bytes());
  EXPECT_EQ(model_->recordedFileListArray(), (QList<uint32_t>{10, 20}));
  EXPECT_FALSE(model_->isRecordedFileListEnd());
  model_->handleDatagram(
      Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, FileData({30}, 188), 100).U8(104, 1).Bytes());
  EXPECT_EQ(model_->recordedFileListArray(), (QList<uint32_t>{10, 20, 30}));
  EXPECT_TRUE(model_->isRecordedFileListEnd());
  // The settings data keeps the last reply's result code and message type.
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("responseCode_i")).toInt(), 0);
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("msgType_i")).toInt(), 79);

  // The end flag is cleared first, so the check after the failed reply shows that the failure
  // itself sets it.
  model_->setIsRecordedFileListEnd(false);
  model_->handleDatagram(Reply(79).U8(1, 6).U8(9, 1).U8(10, 21).Bytes());
  EXPECT_TRUE(model_->recordedFileListArray().isEmpty());
  EXPECT_TRUE(model_->isRecordedFileListEnd());
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("failedReason_i")).toInt(), 21);
  ASSERT_EQ(arrived.count(), 3);
  // The third signal carries window 6, taken from TLV 1 of the failed reply.
  EXPECT_EQ(arrived.arg<0>(2).window, 6);
}

// Each TLV 177 in a talk-back reply emits MicStatusUpdate in datagram order, with its state and
// the window from TLV 1. Here that gives (1, 3) and then (0, 3).
TEST_F(ShareDataReplies, AudioReplyPostsEachStateWithItsWindow) {
  model_test::Spy<int, int> mic(model_.get(), &ShareData::MicStatusUpdate);
  model_->handleDatagram(Reply(143).U8(1, 3).U8(177, 1).U8(177, 0).Bytes());
  ASSERT_EQ(mic.count(), 2);
  EXPECT_EQ(mic.arg<0>(0), 1);
  EXPECT_EQ(mic.arg<1>(0), 3);
  EXPECT_EQ(mic.arg<0>(1), 0);
}

// A play reply updates a camera already known from a status, and only when the result is 0 and the
// firmware is non-zero. Repeating the same reply leaves the same values.
TEST_F(ShareDataReplies, PlayReplyRefreshesVersionsOfAKnownCamera) {
  const auto play = [](uint8_t result, uint32_t fw, const char *id) {
    return Reply(4)
        .U8(1, 0)
        .U8(9, result)
        .Text(2, id)
        .Be32(196, fw)
        .Tlv(201, Hex("00 00 01 00 00 00 00"))
        .Be32(197, 7)
        .Text(198, "P3")
        .Tlv(156, Hex("0A 00 00 09"))
        .Bytes();
  };
  // The status sets firmware 100 and bits {1, 0, …} as the baseline that the ignored replies below
  // must leave untouched.
  model_->handleDatagram(Reply(20).Text(16, "123456789-1-5-0-0-01000000000000-000100-0-P1").Bytes());
  auto rec = model_->GetCamInfo(QStringLiteral("123456789"));
  ASSERT_TRUE(rec);
  model_->handleDatagram(play(0, 0, "123456789"));  // firmware 0: nothing
  EXPECT_EQ(rec->fw_version(), 100u);
  model_->handleDatagram(play(1, 30700, "123456789"));  // failed: nothing
  EXPECT_EQ(rec->fw_version(), 100u);
  model_->handleDatagram(play(0, 30700, "999999999"));  // no record: nothing, no record made
  EXPECT_FALSE(model_->GetCamInfo(QStringLiteral("999999999")));
  for (int twice = 0; twice < 2; ++twice) {
    model_->handleDatagram(play(0, 30700, "123456789"));
    EXPECT_EQ(rec->fw_version(), 30700u);
    EXPECT_EQ(rec->config_version(), 7u);
    EXPECT_EQ(rec->clientModelID(), QStringLiteral("P3"));
    // The play reply's bits replace the status bits completely.
    EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{0, 0, 1, 0, 0, 0, 0}));
    // The address comes from TLV 156, where 0A 00 00 09 reads as 10.0.0.9.
    EXPECT_EQ(rec->camIP_str(), QStringLiteral("10.0.0.9"));
  }
}

// A camera reached by ID tells its LAN address only in its play reply: on this host's network,
// the reply's window is marked for the short buffer then; elsewhere, or without a window, nothing is.
TEST_F(ShareDataReplies, APlayReplyPuttingTheCameraOnThisNetworkMarksItsWindow) {
  struct Row {
    const char *name;
    std::optional<uint8_t> window;
    const char *address;
    uint8_t result;
    int marked;  // the window marked, -1 none
  };
  const Row rows[] = {
      {"same first three octets", 3, "C0 A8 01 14", 0, 3},
      {"another network", 3, "C0 A8 02 14", 0, -1},
      {"no window", std::nullopt, "C0 A8 01 14", 0, -1},
      {"a window past the tiles", 9, "C0 A8 01 14", 0, -1},
      {"failed play", 3, "C0 A8 01 14", 1, -1},
  };
  model_->setHostAddressesForTest(QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.5")});
  for (const Row &row : rows) {
    // The record is restored and its address cleared for every row, so each play reply delivers
    // the address as new.
    model_->handleDatagram(Reply(20).Text(16, "123456789-1-5-0-0-01000000000000-000100-0-P1").Bytes());
    ASSERT_TRUE(model_->GetCamInfo(QStringLiteral("123456789")));
    model_->GetCamInfo(QStringLiteral("123456789"))->setCamIP_str(QString());
    std::vector<std::pair<QString, int>> marked;
    // The hook captures the loop-local vector by reference, so it is rebound each pass.
    model_->setChannelLanHook([&](const QString &camID, int channel) { marked.emplace_back(camID, channel); });
    Reply play(4);
    if (row.window) play.U8(1, *row.window);
    model_->handleDatagram(
        play.U8(9, row.result).Text(2, "123456789").Be32(196, 30700).Tlv(156, Hex(row.address)).Bytes());
    std::vector<std::pair<QString, int>> expected;
    if (row.marked >= 0) expected.emplace_back(QStringLiteral("123456789"), row.marked);
    EXPECT_EQ(marked, expected) << row.name;
  }
  // Clearing the hook after the loop leaves nothing pointing at the vector that has gone out of
  // scope.
  model_->setChannelLanHook({});
}

// The status the engine sends for a camera it reached on the LAN carries no model, versions, bits
// or client model (all zero, as the engine writes an empty record). What the viewer knew of the
// camera stays: from an earlier status, and from the LAN search and play reply before the first
// status. A status that does carry facts still replaces them.
TEST_F(ShareDataReplies, AStatusWithoutFactsKeepsTheKnownOnes) {
  // A status whose model, versions, bits and client model are all zero or empty.
  const QByteArray bare = Reply(20).Text(16, "123456789-1-0-0-0- 0 0 0 0 0 0 0-000000-0-").Bytes();
  struct Row {
    const char *name;
    std::function<void(ShareData &)> before;
    uint32_t model, fw;
    const char *client;
    int32_t functionVersion;
  };
  const Row rows[] = {
      {"known from an earlier status",
       [](ShareData &m) {
         m.handleDatagram(Reply(20).Text(16, "123456789-1-30-68-17-01020000000000-030605-3-P1").Bytes());
       },
       30, 30605, "P1", 68},
      {"known from the LAN search and the play reply",
       [](ShareData &m) {
         m.handleDatagram(Reply(16).Text(12, "123456789-10.0.0.7-M-80-1-44-68-17-01020000000000").Bytes());
         m.handleDatagram(Reply(4).U8(1, 0).U8(9, 0).Text(2, "123456789").Be32(196, 30605).Be32(197, 3)
                              .Text(198, "P1").Bytes());
       },
       44, 30605, "P1", 68},
  };
  // Each row builds its own ShareData, so what one row learned cannot leak into the other.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ShareData::Options o;
    o.startListener = false;
    ShareData model(o);
    // In the second row, the search reply supplies model 44, function version 68 and bits, and the
    // play reply supplies firmware 30605 and client P1; no status has arrived yet.
    row.before(model);
    model.handleDatagram(bare);
    auto rec = model.GetCamInfo(QStringLiteral("123456789"));
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->isOnline());
    EXPECT_EQ(rec->modelID(), row.model);
    EXPECT_EQ(rec->fw_version(), row.fw);
    EXPECT_EQ(rec->clientModelID(), QString::fromLatin1(row.client));
    EXPECT_EQ(rec->functionVersion(), row.functionVersion);
    // Both rows end with the bits {1, 2, 0, …} known before the bare status.
    EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{1, 2, 0, 0, 0, 0, 0}));

    // New facts replace the known ones.
    model.handleDatagram(Reply(20).Text(16, "123456789-1-31-69-18-04000000000000-030700-4-P2").Bytes());
    // The record is fetched again rather than reusing rec, so the checks read whatever record the
    // model holds now.
    rec = model.GetCamInfo(QStringLiteral("123456789"));
    EXPECT_EQ(rec->modelID(), 31u);
    EXPECT_EQ(rec->fw_version(), 30700u);
    EXPECT_EQ(rec->clientModelID(), QStringLiteral("P2"));
    EXPECT_EQ(rec->functionVersion(), 69);
    EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{4, 0, 0, 0, 0, 0, 0}));
  }
}

// Types 136, 151, 232 and 145 are neither stored nor signalled. Only the log lines for 0x88 (136)
// and 0xe8 (232) are checked.
TEST_F(ShareDataReplies, NoticesAndUnknownTypesAreDropped) {
  model_test::LogCatcher log(LOG_ERR_DETAIL);
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  for (uint8_t type : {136, 151, 232, 145}) model_->handleDatagram(Reply(type).U8(1, 0).U8(9, 0).Bytes());
  EXPECT_EQ(arrived.count(), 0);
  EXPECT_TRUE(model_->AnySettingsData().isEmpty());
  EXPECT_TRUE(log.Has("Unknown 0x88 msg_type"));
  EXPECT_TRUE(log.Has("Unknown 0xe8 msg_type"));
}

}  // namespace
