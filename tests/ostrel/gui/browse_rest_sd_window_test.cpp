// The SD-card recordings window of one camera: file names of the times, the listing through the
// shared model, the play notification with only the file, the failure alert that closes the
// window, and a close that ends the poll.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidget>

#include "../model_test_support.h"
#include "ui/strings.h"
#include "browse/sd_playback_controller.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;
using model_test::Hex;
using model_test::Reply;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// 2026-03-14 13:05:09 and 13:10:00 GMT, 2026-03-15 13:00:00 GMT.
constexpr int32_t kFileT1 = 1773493509, kFileT2 = 1773493800, kFileT3 = 1773579600;

// Packs each time into the 188-byte zero-filled block as four bytes, low byte first, at offset
// 4*i; the second time fills bytes 4 to 7. It then wraps the block in a list reply that carries
// the end mark, so the window's single part is also its last.
QByteArray ListReply(const std::vector<int32_t> &times) {
  QByteArray b(188, '\0');
  for (size_t i = 0; i < times.size(); ++i)
    for (int k = 0; k < 4; ++k) b[static_cast<qsizetype>(4 * i + k)] = char((uint32_t(times[i]) >> (8 * k)) & 0xff);
  return Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, b, 100).U8(104, 1).Bytes();
}

// SdTimeFileName accepts only "HH:MM:SS" with two digits in each field and drops the colons:
// "13:05:09" becomes "130509.crf". A one-digit hour, other separators, a letter or an empty text
// yield nullopt.
TEST(BrowseRestSdWindow, TimeFileNames) {
  struct Case {
    const char *time;
    const char *name;  // nullptr: refused
  } cases[] = {{"13:05:09", "130509.crf"}, {"00:00:00", "000000.crf"}, {"1:05:09", nullptr},
               {"13-05-09", nullptr},      {"13:0a:09", nullptr},     {"", nullptr}};
  for (const Case &c : cases) {
    std::optional<QString> got = SdTimeFileName(c.time);
    // value_or("-") makes an unexpected refusal show up as a readable mismatch rather than a throw
    // from value().
    if (c.name)
      EXPECT_EQ(got.value_or("-"), c.name) << c.time;
    else
      EXPECT_FALSE(got) << c.time;
  }
}

// A one-millisecond poll keeps the waits short. sendList logs "id/pw" so a test can check which
// camera and password the window asked for.
class BrowseRestSdWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    SdListDeps deps;
    deps.pollMs = 1;
    deps.sendList = [this](const QString &id, const QString &pw) {
      asked_ << id + "/" + pw;
      return 0;
    };
    w_ = std::make_unique<SDPlayBackController>("Garage", "004018052", "pw", deps);
    // Keeps the last play notification, so an empty map means nothing was played.
    QObject::connect(w_.get(), &SDPlayBackController::handleSDFileListDoubleClickedPlay,
                     [this](const QVariantMap &m) { played_ = m; });
  }
  std::unique_ptr<SDPlayBackController> w_;
  QStringList asked_;
  QVariantMap played_;
};

TEST_F(BrowseRestSdWindowFixture, ListsDaysAndFilesAndPlaysTheFile) {
  w_->showWindow();
  EXPECT_EQ(w_->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(asked_, QStringList{"004018052/pw"});
  // The spinner is a 50-pixel square whose top sits at kHeight - 234, leaving its bottom edge 184
  // px above the window's bottom.
  EXPECT_EQ(w_->spinner()->geometry(), QRect(125, SDPlayBackController::kHeight - 184 - 50, 50, 50));
  EXPECT_TRUE(w_->spinner()->isVisible());
  // The reply enters through the shared model singleton, as a camera's datagram would, and not
  // through the window.
  ostrel::link::ShareData::instance()->handleDatagram(ListReply({kFileT1, kFileT2, kFileT3}));
  // Three times give two day rows: the 14th holds T1 and T2, and the 15th holds T3.
  ASSERT_TRUE(WaitFor([&] { return w_->SDFileList()->topLevelItemCount() == 2; }));
  EXPECT_FALSE(w_->spinner()->isVisible());
  QTreeWidgetItem *day = w_->SDFileList()->topLevelItem(0);
  EXPECT_EQ(day->text(0), "2026/03/14");
  ASSERT_EQ(day->childCount(), 2);
  EXPECT_EQ(day->child(0)->text(0), "130509.crf");
  EXPECT_EQ(day->child(1)->text(0), "131000.crf");
  EXPECT_EQ(w_->SDFileList()->topLevelItem(1)->child(0)->text(0), "130000.crf");

  w_->doubleClickedOnItem(day);
  EXPECT_TRUE(played_.isEmpty()) << "a day row plays nothing";
  // The path is the day row's text without slashes, then the file row's text: "2026/03/14" and
  // "131000.crf" give "20260314/131000.crf".
  w_->doubleClickedOnItem(day->child(1));
  EXPECT_EQ(played_, (QVariantMap{{"file", "20260314/131000.crf"}}));
}

TEST_F(BrowseRestSdWindowFixture, FailureAlertClosesTheWindow) {
  w_->showWindow();
  // This is the same failing reply that the list controller test maps to the "access denied" key.
  ostrel::link::ShareData::instance()->handleDatagram(Reply(79).U8(1, 6).U8(9, 1).U8(10, 27).Bytes());
  ASSERT_TRUE(WaitFor([&] { return w_->failureAlert() != nullptr && w_->failureAlert()->isVisible(); }));
  auto *box = qobject_cast<QMessageBox *>(w_->failureAlert());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), ostrel::ui::localized("access denied"));
  // The alert does not close the window by itself. Only its button does, and that also ends the
  // listing.
  EXPECT_TRUE(w_->isVisible());
  box->buttons().first()->click();
  ASSERT_TRUE(WaitFor([&] { return !w_->isVisible(); }));
  EXPECT_FALSE(w_->controller()->listing());
}

TEST_F(BrowseRestSdWindowFixture, CloseEndsThePoll) {
  w_->showWindow();
  ASSERT_TRUE(w_->controller()->listing());
  // Closing mid-listing must stop the poll and hide the spinner without waiting for a reply.
  w_->close();
  EXPECT_FALSE(w_->controller()->listing());
  EXPECT_FALSE(w_->spinner()->isVisible());
}

}  // namespace
