// Camera records and the capability tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "link/cam_info.h"
#include "link/share_data.h"
#include "model_test_support.h"

using namespace ostrel::link;

namespace {

// One capability predicate under test, with the model IDs its contract says answer true; every
// other ID must answer false.
struct Table {
  const char *name;
  // Static predicate that takes a model ID and reports whether that model has the capability.
  bool (*op)(int64_t);
  std::vector<int> models;  // as the settings windows' contract lists them
};

// The order here must match kCapabilityTables, because the test pairs the two arrays by index and
// compares names and model lists row by row.
const Table kContractTables[] = {
    {"isWirelessModel", &CamInfo::isWirelessModel, {1, 3, 5, 23, 25, 101, 110, 111, 112, 121, 131, 135, 141, 151}},
    {"isNightModeSupported",
     &CamInfo::isNightModeSupported,
     {3, 4, 13, 14, 23, 24, 110, 111, 112, 121, 131, 132, 141, 142, 151}},
    {"isRs485Supported", &CamInfo::isRs485Supported, {10, 12}},
    {"isVideoServer", &CamInfo::isVideoServer, {10, 12}},
    {"isSdCardSupported",
     &CamInfo::isSdCardSupported,
     {5, 6, 12, 23, 24, 25, 26, 101, 102, 110, 111, 112, 121, 131, 132, 135, 141, 142, 151}},
    {"isDiSupported", &CamInfo::isDiSupported, {5, 6, 12, 13, 14, 25, 26}},
    {"isDoSupported", &CamInfo::isDoSupported, {5, 6, 12, 25, 26}},
    {"isPanTiltSupported", &CamInfo::isPanTiltSupported, {5, 6, 12, 25, 26, 131, 132, 135, 141, 142, 151}},
    {"isPIRSupported", &CamInfo::isPIRSupported, {23, 24, 111, 112, 131, 132, 141, 142}},
    {"isSpeakerSupported", &CamInfo::isSpeakerSupported, {23, 24, 110, 111, 112, 131, 132, 141, 142, 151}},
    {"isIrNumberSupported", &CamInfo::isIrNumberSupported, {13, 121}},
};

// Each predicate is checked against each ID from 0 to 160 and two IDs outside that range, so an ID
// absent from a list is asserted false, not just left untested.
TEST(CapabilityTables, EveryOperationOverModelsZeroTo160AndOutside) {
  // -1 and 200 lie outside every list, so every predicate must answer false for them.
  std::vector<int64_t> models = {-1, 200};
  for (int m = 0; m <= 160; ++m) models.push_back(m);
  for (const Table &t : kContractTables) {
    for (int64_t m : models) {
      // The expected answer is plain membership: for isRs485Supported, 10 and 12 give true and 11
      // gives false.
      const bool want = std::find(t.models.begin(), t.models.end(), m) != t.models.end();
      EXPECT_EQ(t.op(m), want) << t.name << " model " << m;
    }
  }
  // ASSERT rather than EXPECT, so the index loop below never reads past the shorter array when the
  // counts differ.
  ASSERT_EQ(kCapabilityTables.size(), std::size(kContractTables));
  for (size_t i = 0; i < kCapabilityTables.size(); ++i) {
    EXPECT_STREQ(kCapabilityTables[i].name, kContractTables[i].name);
    // The model lists are copied into std::vector<int> so the comparison holds whatever container
    // and element type kCapabilityTables uses.
    EXPECT_EQ(std::vector<int>(kCapabilityTables[i].models.begin(), kCapabilityTables[i].models.end()),
              kContractTables[i].models);
  }
}

// Model 12 is in the RS-485, video server, SD card, DI, DO and pan-tilt lists and in none of the
// other five, so all six must be true and all five false.
TEST(CapabilityTables, Model12) {
  EXPECT_TRUE(CamInfo::isRs485Supported(12) && CamInfo::isVideoServer(12) && CamInfo::isSdCardSupported(12) &&
              CamInfo::isDiSupported(12) && CamInfo::isDoSupported(12) && CamInfo::isPanTiltSupported(12));
  EXPECT_FALSE(CamInfo::isWirelessModel(12) || CamInfo::isNightModeSupported(12) || CamInfo::isPIRSupported(12) ||
               CamInfo::isSpeakerSupported(12) || CamInfo::isIrNumberSupported(12));
}

// Builds a type dictionary keyed by each type's decimal text, with 1 as the value; only the
// presence of a key is used here.
QVariantMap Types(std::initializer_list<int> types) {
  QVariantMap m;
  for (int t : types) m.insert(QString::number(t), 1);
  return m;
}

// Each row gives the type keys, the record's function version and usage, whether the record is
// passed at all, and the expected feature mask.
TEST(FeatureSet, Rows) {
  struct Row {
    std::vector<int> types;
    int32_t version, usage;
    bool with_record;
    int32_t want;
  };
  // With no record, only type keys decide: {45, 47} must give 0x3. Rows with an empty type list
  // test the record alone: usage 0x22 gives 0x400, and version 0x88 with usage 0x11 gives 0x410.
  // Types 1, 2 and 3 give nothing.
  const Row rows[] = {
      {{45, 47}, 0, 0, false, 0x3},
      {{51}, 0x44, 0, true, 0x10},
      {{64, 71}, 0, 0, false, 0x140},
      {{}, 0, 0x22, true, 0x400},
      {{}, 0x88, 0x11, true, 0x410},
      {{}, 0x40, 0x01, true, 0},  // one bit of a pair is not enough
      {{75, 66, 18, 74}, 0, 0, false, 0x4 | 0x80 | 0x200 | 0x800},
      {{1, 2, 3}, 0, 0, false, 0},
  };
  for (const Row &row : rows) {
    QVariantMap types;
    for (int t : row.types) types.insert(QString::number(t), 1);
    CamInfo rec;
    rec.setFunctionVersion(row.version);
    rec.setFunctionUsage(row.usage);
    // When with_record is false, a null record is passed, so that row's version and usage play no
    // part.
    EXPECT_EQ(SupportedFeatures(&types, row.with_record ? &rec : nullptr), row.want);
  }
  // Usage 0x22 gives 0x400 with an empty dictionary in the rows above, but with no dictionary the
  // result must be 0.
  CamInfo rec;
  rec.setFunctionUsage(0x22);
  EXPECT_EQ(SupportedFeatures(nullptr, &rec), 0);  // no dictionary at all
  // These two checks behave like a bit test: 0x13 contains 0x10, while 0x3 lacks 0x4.
  EXPECT_TRUE(ShareData::isFeature(0x10, 0x13));
  EXPECT_FALSE(ShareData::isFeature(0x4, 0x3));
  QVariantMap t = Types({45});
  // The answer follows the dictionary's keys: 45 is present, 47 is absent, and a null dictionary
  // answers false even for 45.
  EXPECT_TRUE(CamInfo::isCameraSettingType(45, &t));
  EXPECT_FALSE(CamInfo::isCameraSettingType(47, &t));
  EXPECT_FALSE(CamInfo::isCameraSettingType(45, nullptr));
}

// "%3" is a QString::arg placeholder, so an IP with that text checks that description() keeps it
// literally and does not replace it with a later argument.
TEST(CamInfoRecord, DescriptionKeepsPercentTexts) {
  CamInfo rec;
  rec.setCamID_str(QStringLiteral("123456789"));
  rec.setCamIP_str(QStringLiteral("%3"));
  rec.setModelID(44);
  const QString d = rec.description();
  EXPECT_TRUE(d.contains(QStringLiteral("ID:123456789 IP:[%3] modelID:44"))) << d.toStdString();
}

// Each test gets a new ShareData with its listener off, so records are added only through direct
// calls and no socket is opened.
class CamRecords : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
  }
  void TearDown() override {
    // The model is destroyed before DataFolders::TearDown, in reverse order of SetUp, so it is
    // gone before the data folders are torn down.
    model_.reset();
    DataFolders::TearDown();
  }
  std::unique_ptr<ShareData> model_;
};

// A LAN record is found by ID. A later status record for the same ID replaces it in GetCamInfo,
// and although that record is added with model 0, it reports the LAN record's model 131.
TEST_F(CamRecords, LanRecordAnswersAndLendsItsModel) {
  const QString id = QStringLiteral("123456789");
  model_->AddLocalCams(id, 131, QStringLiteral("10.0.0.7"), {}, 0, 0);
  auto lan = model_->GetCamInfo(id);
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->modelID(), 131u);
  model_->AddCamInfo(id, 0, true, {}, 0, 0, QString(), 0);
  auto status = model_->GetCamInfo(id);
  ASSERT_TRUE(status);
  EXPECT_NE(status, lan);
  EXPECT_EQ(status->modelID(), 131u);
  // An ID with no record gives an empty pointer instead of failing.
  EXPECT_FALSE(model_->GetCamInfo(QStringLiteral("999999999")));
}

TEST_F(CamRecords, CameraOnTheLan) {
  std::vector<std::pair<QString, int>> flagged;
  // The hook records each camera ID and channel that checkCameraIsLan reports as LAN.
  model_->setChannelLanHook([&](const QString &camID, int ch) { flagged.emplace_back(camID, ch); });
  // The IPv6 link-local and loopback entries are passed over, so the expected local address is
  // 192.168.1.5.
  model_->setHostAddressesForTest(
      QStringList{QStringLiteral("fe80::1"), QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.5")});
  EXPECT_EQ(model_->getLocalIPAddress(), QStringLiteral("192.168.1.5"));

  model_->AddLocalCams(QStringLiteral("111111111"), 5, QStringLiteral("10.9.9.9"), {}, 0, 0);
  EXPECT_TRUE(model_->checkCameraIsLan(QStringLiteral("111111111"), 2));
  model_->AddCamInfo(QStringLiteral("222222222"), 5, true, {}, 0, 0, QString(), 0);
  EXPECT_FALSE(model_->checkCameraIsLan(QStringLiteral("222222222"), 3));  // no address yet
  model_->GetCamInfo(QStringLiteral("222222222"))->setCamIP_str(QStringLiteral("192.168.1.77"));
  EXPECT_TRUE(model_->checkCameraIsLan(QStringLiteral("222222222"), 4));
  model_->GetCamInfo(QStringLiteral("222222222"))->setCamIP_str(QStringLiteral("192.168.2.77"));
  EXPECT_FALSE(model_->checkCameraIsLan(QStringLiteral("222222222"), 5));
  // The hook fired only for the two true answers, in call order and with the channel passed to
  // each check.
  EXPECT_EQ(flagged, (std::vector<std::pair<QString, int>>{{QStringLiteral("111111111"), 2},
                                                           {QStringLiteral("222222222"), 4}}));

  // With only a loopback address left, no local address is chosen and the result is a null
  // QString.
  model_->setHostAddressesForTest(QStringList{QStringLiteral("127.0.0.1")});
  EXPECT_TRUE(model_->getLocalIPAddress().isNull());
}

}  // namespace
