// The SD-card list controller over the shared model: list replies (79) in parts, failures, the
// 30-poll time-out on an injected period, deletes answered by 157, and the play notification.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "../model_test_support.h"
#include "browse/sd_list_controller.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;
using model_test::Hex;
using model_test::Reply;
namespace lk = ostrel::link;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// 188 bytes of little-endian start times, zero filler after them.
QByteArray Block(const std::vector<int32_t> &times) {
  QByteArray b(188, '\0');
  // Byte k of time i goes to offset 4*i+k. For example, 0x01020304 lands as 04 03 02 01.
  for (size_t i = 0; i < times.size(); ++i)
    for (int k = 0; k < 4; ++k) b[static_cast<qsizetype>(4 * i + k)] = char((uint32_t(times[i]) >> (8 * k)) & 0xff);
  return b;
}

// Field 104 is present only when end is true. The controller treats a part without it as
// unfinished and keeps listing.
QByteArray ListPart(const std::vector<int32_t> &times, bool end) {
  Reply r(79);
  r.U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, Block(times), 100);
  if (end) r.U8(104, 1);
  return r.Bytes();
}

// 2026-03-14 13:05:09 and 13:10:00 GMT, 2026-03-15 13:00:00 GMT.
constexpr int32_t kT1 = 1773493509, kT2 = 1773493800, kT3 = 1773579600;

// Every outgoing call and signal is logged into members. sdPlaying_ is read through the injected
// sdPlaying hook, so a test can switch a running SD play on or off at any point.
class BrowseSdListController : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    SdListDeps deps;
    // A one-millisecond period makes the 30-poll time-out arrive after roughly 30 ms of unanswered
    // polling.
    deps.pollMs = 1;
    deps.sendList = [this](const QString &id, const QString &) {
      lists_ << id;
      return 0;
    };
    // sendDelete receives the recording's start time in seconds. The test checks it against the
    // constant the list was built from.
    deps.sendDelete = [this](const QString &, uint32_t t) {
      deletes_.push_back(t);
      return 0;
    };
    deps.sdPlaying = [this] { return sdPlaying_; };
    c_ = std::make_unique<SdListController>(deps);
    QObject::connect(c_.get(), &SdListController::listShown, [this](bool complete) { shown_.push_back(complete); });
    QObject::connect(c_.get(), &SdListController::failed, [this](const QString &k) { failures_ << k; });
    QObject::connect(c_.get(), &SdListController::deleteDone, [this](bool ok) { deleted_.push_back(ok); });
    QObject::connect(c_.get(), &SdListController::deleteRefused, [this](const QString &t) { refused_ << t; });
    QObject::connect(c_.get(), &SdListController::handleSDFileListDoubleClickedPlay,
                     [this](const QVariantMap &m) { played_ = m; });
  }
  lk::ShareData *sd() { return lk::ShareData::instance(); }

  std::unique_ptr<SdListController> c_;
  QStringList lists_, failures_, refused_;
  std::vector<uint32_t> deletes_;
  std::vector<bool> shown_, deleted_;
  QVariantMap played_;
  bool sdPlaying_ = false;
};

// The parts arrive out of order: T3 and T1 first, then T2. listShown(false) marks the partial list
// and listing() stays true. After the end mark, days and times come out sorted, so T2 sits after
// T1 on the 14th.
TEST_F(BrowseSdListController, PartsThenTheEndMark) {
  c_->retrieveFileListFromSD("004018052", "pw", "Garage");
  ASSERT_EQ(lists_, QStringList{"004018052"});
  sd()->handleDatagram(ListPart({kT3, kT1}, false));
  ASSERT_TRUE(WaitFor([&] { return !shown_.empty(); }));
  EXPECT_FALSE(shown_.back());
  EXPECT_TRUE(c_->listing()) << "the spinner turns until the end mark";
  sd()->handleDatagram(ListPart({kT2}, true));
  ASSERT_TRUE(WaitFor([&] { return !shown_.empty() && shown_.back(); }));
  EXPECT_FALSE(c_->listing());
  ASSERT_EQ(c_->days().size(), 2u);
  EXPECT_EQ(c_->days()[0].key, "2026/03/14");
  EXPECT_EQ(c_->days()[0].times, QStringList({"13:05:09", "13:10:00"}));
  EXPECT_EQ(c_->days()[1].times, QStringList({"13:00:00"}));

  // Unlike the window's notification, this one also carries the camera's name and password given
  // to retrieveFileListFromSD.
  c_->play("2026/03/14", "13:05:09");
  EXPECT_EQ(played_.value("file").toString(), "20260314/130509.crf");
  EXPECT_EQ(played_.value("camName").toString(), "Garage");
  EXPECT_EQ(played_.value("camPassword").toString(), "pw");
  // While an SD play runs, a delete is refused with its time and nothing is sent. The refusal
  // comes even though the 15th holds no such time.
  sdPlaying_ = true;
  c_->deleteRecording("2026/03/15", "13:05:09");
  EXPECT_EQ(refused_, QStringList{"13:05:09"});
  EXPECT_TRUE(deletes_.empty());
}

// A failing reply raises its key and clears the selected camera. A second request that gets no
// reply ends in kSdWaitTimeoutKey after the polls run out.
TEST_F(BrowseSdListController, FailedReplyAndTimeout) {
  c_->retrieveFileListFromSD("004018052", "pw");
  sd()->handleDatagram(Reply(79).U8(1, 6).U8(9, 1).U8(10, 27).Bytes());
  ASSERT_TRUE(WaitFor([&] { return !failures_.isEmpty(); }));
  EXPECT_EQ(failures_, QStringList{"access denied"});
  EXPECT_TRUE(c_->selectedCamera().isEmpty());

  failures_.clear();
  c_->retrieveFileListFromSD("004018052", "pw");
  ASSERT_TRUE(WaitFor([&] { return !failures_.isEmpty(); }));
  EXPECT_EQ(failures_, QStringList{kSdWaitTimeoutKey});
}

TEST_F(BrowseSdListController, DeleteThenListAgain) {
  c_->retrieveFileListFromSD("004018052", "pw");
  sd()->handleDatagram(ListPart({kT1}, true));
  ASSERT_TRUE(WaitFor([&] { return !shown_.empty() && shown_.back(); }));
  c_->deleteRecording("2026/03/14", "13:05:09");
  ASSERT_EQ(deletes_, std::vector<uint32_t>{uint32_t(kT1)});
  // A successful delete reply for the camera raises deleteDone(true) and asks for the list again.
  sd()->handleDatagram(Reply(157).U8(1, 6).Text(2, "004018052").U8(9, 0).Bytes());
  ASSERT_TRUE(WaitFor([&] { return !deleted_.empty(); }));
  EXPECT_TRUE(deleted_[0]);
  EXPECT_EQ(lists_.size(), 2) << "the list is asked for again";

  c_->deleteRecording("2026/03/14", "13:05:09");
  // The same delete answered with a failing status raises deleteDone(false).
  sd()->handleDatagram(Reply(157).U8(1, 6).Text(2, "004018052").U8(9, 1).U8(10, 3).Bytes());
  ASSERT_TRUE(WaitFor([&] { return deleted_.size() == 2; }));
  EXPECT_FALSE(deleted_[1]);
}

}  // namespace
