// The playback list's inline delete button: where it sits in a row, that a click on it (and only on
// it) asks in a window-modal box, that "cancel" sends nothing and "ok" sends the delete of that
// start time, that a recording tile 6 plays is refused without asking, and the alerts that follow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "../model_test_support.h"
#include "ui/strings.h"
#include "browse/playback_delete.h"
#include "browse/playback_list.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;
using model_test::Hex;
using model_test::Reply;

namespace {

using gui_test::App;
using gui_test::WaitFor;

constexpr uint32_t kT1 = 1773493509;  // 2026-03-14 13:05:09 GMT

TEST(BrowseRestDelete, ButtonPlaceInRow) {
  struct Case {
    QRect row, button;
  } cases[] = {
      {QRect(0, 0, 300, 20), QRect(130, 5, 25, 25)},
      {QRect(20, 40, 300, 30), QRect(150, 45, 25, 25)},
      {QRect(-5, 7, 10, 10), QRect(125, 12, 25, 25)},
  };
  // The button is always 25 by 25, placed 130 right of the row's left edge and 5 below its top,
  // whatever the row's size: row (20, 40, 300, 30) gives (150, 45), and row (-5, 7, 10, 10) gives
  // (125, 12) even though that lies past the row's right edge.
  for (const Case &c : cases) EXPECT_EQ(PlaybackRowDelegate::deleteButtonRect(c.row), c.button) << c.row.x();
  // FillPlaceholder puts the argument where "%@" stands; a text without "%@" comes back unchanged.
  EXPECT_EQ(FillPlaceholder("delete %@ ?", "13:05:09"), "delete 13:05:09 ?");
  EXPECT_EQ(FillPlaceholder("no mark", "x"), "no mark");
}

class BrowseRestDeleteFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    SdListDeps deps;
    deps.pollMs = 1;
    // Each list request is counted, so a test can tell when the list is asked for again.
    deps.sendList = [this](const QString &, const QString &) {
      ++lists_;
      return 0;
    };
    // Delete requests are recorded with the camera ID and start time they carry, and no request
    // goes out.
    deps.sendDelete = [this](const QString &id, uint32_t t) {
      deleteIds_ << id;
      deletes_.push_back(t);
      return 0;
    };
    // The lambda reads the member at call time, so a test can set sdPlaying_ after SetUp and the
    // flow sees the change.
    deps.sdPlaying = [this] { return sdPlaying_; };
    sd_ = std::make_unique<SdListController>(deps);
    model_ = std::make_unique<PlaybackListModel>(sd_.get());
    model_->setTag(1);
    model_->setSdCameras({{"Garage", "004018052", "pw", true}});
    // This selection makes the first list request, so lists_ is 1 before any test body runs.
    model_->selectCamera(0);
    QByteArray block(188, '\0');
    for (int k = 0; k < 4; ++k) block[k] = char((kT1 >> (8 * k)) & 0xff);
    ostrel::link::ShareData::instance()->handleDatagram(
        Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).U8(104, 1).Bytes());
    ASSERT_TRUE(WaitFor([&] { return model_->rowCount(model_->index(0, 0)) == 1; }));
    view_ = std::make_unique<PlaybackOutlineView>();
    view_->setModel(model_.get());
    flow_ = new PlaybackDeleteFlow(view_.get(), sd_.get());
    view_->resize(400, 300);
    view_->show();
    // The tree is expanded so the time row is visible and has a visual rect to click in.
    view_->expandAll();
    // Camera row, then its day, then the recording at 13:05:09.
    timeRow_ = model_->index(0, 0, model_->index(0, 0, model_->index(0, 0)));
    ASSERT_EQ(timeRow_.data().toString(), "13:05:09");
  }
  void TearDown() override {
    // Each object is destroyed before the one it was given: the view before its model, the model
    // before the controller.
    view_.reset();
    model_.reset();
    sd_.reset();
  }

  // A left click at `dx` from the row's left edge, in the row's upper part (inside the button's
  // band, which starts 5 below the row's top).
  void ClickRow(const QModelIndex &row, int dx) {
    const QRect r = view_->visualRect(row);
    // 10 below the row's top lies inside the button's band (5 to 29 below the top), and min keeps
    // the point inside rows shorter than 11 pixels.
    const QPointF at(r.x() + dx, r.y() + std::min(10, r.height() - 1));
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The press reports the left button as held, and the release reports no button held.
      QMouseEvent e(t, at, view_->viewport()->mapToGlobal(at), Qt::LeftButton,
                    t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(view_->viewport(), &e);
    }
  }
  // The texts of the alerts open on the list's window (not the confirmation).
  QStringList Alerts() {
    QStringList out;
    for (QMessageBox *b : view_->findChildren<QMessageBox *>())
      if (b != flow_->confirmBox() && b->isVisible()) out << b->text();
    return out;
  }

  std::unique_ptr<SdListController> sd_;
  std::unique_ptr<PlaybackListModel> model_;
  std::unique_ptr<PlaybackOutlineView> view_;
  PlaybackDeleteFlow *flow_ = nullptr;
  QModelIndex timeRow_;
  int lists_ = 0;
  QStringList deleteIds_;
  std::vector<uint32_t> deletes_;
  bool sdPlaying_ = false;
};

TEST_F(BrowseRestDeleteFlow, ClickOutsideTheButtonOnlySelects) {
  // 20 from the left edge falls short of the button, which starts at 130.
  ClickRow(timeRow_, 20);
  EXPECT_EQ(flow_->confirmBox(), nullptr);
  EXPECT_EQ(view_->currentIndex(), timeRow_);
  EXPECT_TRUE(deletes_.empty());
}

TEST_F(BrowseRestDeleteFlow, CancelSendsNothingOkSendsTheStartTime) {
  // 142 lies inside the button, which spans 130 to 154 from the row's left edge.
  ClickRow(timeRow_, 142);
  QMessageBox *box = flow_->confirmBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), view_.get());
  EXPECT_TRUE(box->informativeText().contains("13:05:09"));
  box->button(QMessageBox::Cancel)->click();
  ASSERT_TRUE(WaitFor([&] { return flow_->confirmBox() == nullptr; }));
  EXPECT_TRUE(deletes_.empty());

  ClickRow(timeRow_, 142);
  box = flow_->confirmBox();
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();
  // OK sends exactly one delete, carrying the row's start time and the selected camera's ID.
  ASSERT_EQ(deletes_, std::vector<uint32_t>{kT1});
  EXPECT_EQ(deleteIds_, QStringList{"004018052"});
  EXPECT_FALSE(view_->selectionModel()->hasSelection());

  // Replies that carry field 9 as 0 lead to success alerts in these tests, and replies with field
  // 9 as 1 and a field 10 lead to failure alerts.
  ostrel::link::ShareData::instance()->handleDatagram(Reply(157).U8(1, 6).Text(2, "004018052").U8(9, 0).Bytes());
  ASSERT_TRUE(WaitFor([&] { return Alerts().contains(ostrel::ui::localized("delete file success")); }));
  // The first list request came from SetUp, the second after the successful delete.
  EXPECT_EQ(lists_, 2) << "the list is asked for again after the delete";
}

TEST_F(BrowseRestDeleteFlow, PlayingRecordingIsRefusedWithoutAsking) {
  // The controller is told that the row's recording is playing, and the sdPlaying hook now returns
  // true, so the flow refuses before any box opens.
  sd_->play("2026/03/14", "13:05:09");
  sdPlaying_ = true;
  ClickRow(timeRow_, 142);
  EXPECT_EQ(flow_->confirmBox(), nullptr);
  EXPECT_TRUE(deletes_.empty());
  const QStringList alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].contains("13:05:09"));
  // The refusal text has the row's time put where "%@" stood.
  EXPECT_FALSE(alerts[0].contains("%@"));
}

TEST_F(BrowseRestDeleteFlow, SpinnerTurnsWhileListingAndDeleting) {
  // The listing from SetUp was answered, so the spinner starts hidden; it shows while a list or
  // delete request waits for its reply.
  EXPECT_FALSE(flow_->spinner()->isVisible());
  model_->selectCamera(0);
  EXPECT_TRUE(flow_->spinner()->isVisible());
  QByteArray block(188, '\0');
  for (int k = 0; k < 4; ++k) block[k] = char((kT1 >> (8 * k)) & 0xff);
  ostrel::link::ShareData::instance()->handleDatagram(
      Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).U8(104, 1).Bytes());
  ASSERT_TRUE(WaitFor([&] { return !flow_->spinner()->isVisible(); }));
  sd_->deleteRecording("2026/03/14", "13:05:09");
  EXPECT_TRUE(flow_->spinner()->isVisible());
  ostrel::link::ShareData::instance()->handleDatagram(
      Reply(157).U8(1, 6).Text(2, "004018052").U8(9, 1).U8(10, 3).Bytes());
  ASSERT_TRUE(WaitFor([&] { return Alerts().contains(ostrel::ui::localized("delete file failed")); }));
  // A failed delete reply hides the spinner as a successful one would.
  EXPECT_FALSE(flow_->spinner()->isVisible());
}

TEST_F(BrowseRestDeleteFlow, ArrowsMoveTheSelectionAndDeleteDeletesNothing) {
  view_->setCurrentIndex(timeRow_);
  EXPECT_FALSE(view_->isNotReloadItem());
  auto press = [this](Qt::Key k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &e);
  };
  press(Qt::Key_Up);
  EXPECT_NE(view_->currentIndex(), timeRow_) << "up moves to the row above";
  press(Qt::Key_Down);
  EXPECT_EQ(view_->currentIndex(), timeRow_);
  press(Qt::Key_Delete);
  EXPECT_EQ(view_->currentIndex(), timeRow_);
  // After the key presses the view reports isNotReloadItem as true, while the current row stays
  // the time row.
  EXPECT_TRUE(view_->isNotReloadItem());
  EXPECT_EQ(flow_->confirmBox(), nullptr) << "the delete key deletes nothing";
}

TEST_F(BrowseRestDeleteFlow, FailedListingShowsItsAlert) {
  model_->selectCamera(0);
  ostrel::link::ShareData::instance()->handleDatagram(Reply(79).U8(1, 6).U8(9, 1).U8(10, 19).Bytes());
  ASSERT_TRUE(WaitFor([&] { return Alerts().contains(ostrel::ui::localized("storage unavailable")); }));
  // A failed listing drops the selection, so selectedCamera reads -1.
  EXPECT_EQ(model_->selectedCamera(), -1);
}

}  // namespace
