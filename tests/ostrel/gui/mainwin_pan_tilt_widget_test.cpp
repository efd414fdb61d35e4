// The pan/tilt panel and the patrol window with their controller, against a real reply store
// and recorded requests; the poll is ticked by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include "pictures/image_button.h"
#include "app/pan_tilt_controller.h"
#include "ostrel/gui/gui_test_support.h"
#include "ui/strings.h"

namespace ostrel::app {
namespace {

using gui_test::App;

// The camera every ticket is begun for and every reply is published under, so the replies that
// publish() stores match the tickets that the controller's begin port opens.
const QString kCam = QStringLiteral("123456789");

// Builds a panel inside a fixed pane and hands the controller ports that record instead of talking
// to a camera. Requests go to sent, alerts to alerts and alertedOn, and speed changes to
// wallSpeed. The selected tile is always 2, so every expected request and window carries channel
// 2.
class MainwinPanTiltWidget : public ::testing::Test {
 protected:
  MainwinPanTiltWidget() {
    pane.resize(228, 664);
    panel = new PanTiltPanel(&pane);
    list = new QWidget(&pane);
    PanTiltController::Ports p;
    // As the engine link answers (LinkRequests.PanTiltNeedsTheCamerasPermission holds it to
    // that): the request's size when it went out, kMotorNotAllowed when it did not.
    p.motorControl = [this](int c, int s, int ch) {
      // Each recorded request is one row whose first cell names the port, so a test can compare a
      // whole row, e.g. {"motor", 6, 1, 2}.
      if (linkSays != link::kMotorNotAllowed) sent.push_back({"motor", c, s, ch});
      return linkSays;
    };
    p.patrolControl = [this](int c, int ch, int point, int stay, int speed) {
      if (linkSays != link::kMotorNotAllowed) sent.push_back({"patrol", c, ch, point, stay, speed});
      return linkSays;
    };
    p.getPatrolSetting = [this](int ch) {
      // A read records only its channel; NoReplySendsFourReadsThenWaitTimeout counts these rows.
      if (linkSays != link::kMotorNotAllowed) sent.push_back({"read", ch});
      return linkSays;
    };
    // The ticket that replyFor later matches against. The tests publish type 36 after a read and
    // type 34 after a set.
    p.begin = [this](int ch, int type) { return store.begin(kCam, {type}, ch); };
    p.replyFor = [this](const link::SettingsTicket &t) { return store.replyFor(t); };
    // Fixed at 2: closePanTiltSettingWindow(2) closes the window, 3 does not.
    p.selectedTile = [] { return 2; };
    // Starts at -1 so a call with any speed from the combo shows.
    p.setWallSpeed = [this](int s) { wallSpeed = s; };
    p.alert = [this](const QString &key, QWidget *on) {
      alerts.push_back(key);
      // The widget is kept so a test can tell whether the alert was raised on the pane or on the
      // patrol window.
      alertedOn.push_back(on);
    };
    ctl = std::make_unique<PanTiltController>(panel, std::move(p));
  }

  void publish(int type, QVariantMap values) {
    link::SettingsReply r;
    r.msgType = type;
    // Window 2 and kCam match the ticket begun for the selected tile; a reply for another window
    // or camera would not be picked up.
    r.window = 2;
    r.camID = kCam;
    r.values = std::move(values);
    store.publish(r);
  }
  QVariantMap readReply() {
    // ReadReplyFillsThePatrolWindow expects these 21 points to tick boxes 1, 3 and 5, and the stay
    // time 9 to fill the field.
    QVariantMap v{{"patrol_points", 21}, {"patrol_stayTime", 9}};
    // Titles "(1,-1)" to "(5,-5)" differ per box, so a retitle of the wrong box shows.
    for (int n = 1; n <= 5; ++n) v[QStringLiteral("pos%1_coordinate").arg(n)] = QStringLiteral("(%1,-%1)").arg(n);
    return v;
  }
  void openWindow() {
    // The press sends the read and begins the ticket; the reply is published after it, and one
    // tick delivers it and opens the window.
    ctl->patrolButtonAction();
    publish(36, readReply());
    ctl->pollTick();
    ASSERT_TRUE(ctl->patrolWindow()->isVisible());
  }

  // Members initialise in declaration order, so the application exists before pane is built; a
  // QWidget cannot be made without one.
  QApplication *app = App();  // before the widgets below
  QWidget pane;
  PanTiltPanel *panel = nullptr;
  // A sibling of the panel whose frame hidePatrolView grows and shrinks in SlideEndFrames.
  QWidget *list = nullptr;
  link::ReplyStore store;
  std::unique_ptr<PanTiltController> ctl;
  std::vector<std::vector<QVariant>> sent;
  std::vector<QString> alerts;
  std::vector<QWidget *> alertedOn;
  int wallSpeed = -1;
  // Any value but kMotorNotAllowed makes the ports record and counts as sent.
  int linkSays = 23;
};

TEST_F(MainwinPanTiltWidget, DisabledUntilTheWallSaysYes) {
  EXPECT_FALSE(panel->directionButton(1)->isEnabled());
  EXPECT_FALSE(panel->control("patrol_btn")->isEnabled());
  EXPECT_EQ(panel->directionButton(1)->imageName(), QStringLiteral("control_up_disable_btn.png"));
  // A disabled button emits no click, so nothing reaches the motor port.
  panel->directionButton(1)->click();
  EXPECT_TRUE(sent.empty());

  ctl->updatePanTileControlViewStatus(true);
  EXPECT_EQ(panel->directionButton(1)->imageName(), QStringLiteral("control_up_btn.png"));
  EXPECT_TRUE(panel->speedCombo()->isEnabled());
  // The combo starts on index 1 once enabled.
  EXPECT_EQ(panel->speedCombo()->currentIndex(), 1);
  panel->directionButton(1)->click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<QVariant>{"motor", 6, 1, 2}));
  panel->speedCombo()->setCurrentIndex(2);
  // The combo's index goes straight to the wall's speed, with no request sent.
  EXPECT_EQ(wallSpeed, 2);
  static_cast<QAbstractButton *>(panel->control("running_btn"))->click();
  EXPECT_EQ(sent.back(), (std::vector<QVariant>{"patrol", PATROL_RUN, 2, -1, 0, 0}));

  // Disabling again is checked on the stop button, which the enabling call never touched.
  ctl->updatePanTileControlViewStatus(false);
  EXPECT_FALSE(panel->control("stop_btn")->isEnabled());
}

TEST_F(MainwinPanTiltWidget, ReadReplyFillsThePatrolWindow) {
  ctl->updatePanTileControlViewStatus(true);
  openWindow();
  PatrolWindow *w = ctl->patrolWindow();
  EXPECT_EQ(w->channel(), 2);
  EXPECT_EQ(w->ticked(), (PatrolTicks{true, false, true, false, true}));
  EXPECT_EQ(w->stayTimeField()->text(), QStringLiteral("9"));
  EXPECT_EQ(w->checkBox(0)->text(), QStringLiteral("(1,-1)"));
  // Kept above other windows.
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // The patrol button does nothing while the window is open.
  const size_t before = sent.size();
  // A second press while the window is open sends neither a read nor a patrol request.
  ctl->patrolButtonAction();
  EXPECT_EQ(sent.size(), before);

  // A set reply for index 2 retitles box 3 only.
  w->setButton(2)->click();
  EXPECT_EQ(sent.back(), (std::vector<QVariant>{"patrol", PATROL_SET_PRESET, 2, 2, 0, 0}));
  // Only the point the set reply names is applied. The keys are 1-based, so index 2 reads
  // pos3_coordinate into box 2, and the pos1 value is ignored.
  QVariantMap set{{"patrol_points", 2}, {"pos3_coordinate", "(30,40)"},
                  {"pos1_coordinate", "(0,0)"}};
  publish(34, set);
  ctl->pollTick();
  EXPECT_EQ(w->checkBox(2)->text(), QStringLiteral("(30,40)"));
  EXPECT_EQ(w->checkBox(0)->text(), QStringLiteral("(1,-1)"));

  // The wall stops another tile: the window stays; its own tile: it closes.
  ctl->closePanTiltSettingWindow(3);
  EXPECT_TRUE(w->isVisible());
  ctl->closePanTiltSettingWindow(2);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(MainwinPanTiltWidget, NoReplySendsFourReadsThenWaitTimeout) {
  ctl->patrolButtonAction();
  // 30 ticks run the poll to its end; the count below includes the read sent by the press.
  for (int tick = 1; tick <= 30; ++tick) ctl->pollTick();
  int reads = 0;
  // The bool adds 0 or 1.
  for (const auto &s : sent) reads += s[0] == QVariant("read");
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(alerts, std::vector<QString>{"wait timeout"});
  EXPECT_FALSE(ctl->patrolWindow()->isVisible());
  EXPECT_FALSE(ctl->pollTimer()->isActive());
}

// A camera that does not allow motor control: the engine link sends nothing, and each press says
// so at once, on the window it was pressed in, instead of waiting 30 s for an answer that cannot
// come. The patrol window stays as the user left it.
TEST_F(MainwinPanTiltWidget, ACameraWithoutMotorControlIsSaidSoAtOnce) {
  const QString notAllowed = QStringLiteral("motor control not allowed");
  // The key and its localized text differ, so the equality checks below show that the alert port
  // gets the key, not the shown text.
  EXPECT_NE(ui::localized("motor control not allowed"), notAllowed) << "the string table has no text for it";
  ctl->updatePanTileControlViewStatus(true);
  // From here on every port returns the refusal and records nothing.
  linkSays = link::kMotorNotAllowed;
  static_cast<QAbstractButton *>(panel->control("patrol_btn"))->click();
  EXPECT_EQ(alerts, std::vector<QString>{notAllowed});
  // Raised on the pane, the panel's parent, because the patrol window never opened.
  EXPECT_EQ(alertedOn, std::vector<QWidget *>{&pane});
  EXPECT_FALSE(ctl->pollTimer()->isActive());
  EXPECT_FALSE(ctl->poll().active());
  EXPECT_FALSE(ctl->patrolWindow()->isVisible());
  // Each press is refused on its own: three more alerts make four.
  for (QAbstractButton *b : {static_cast<QAbstractButton *>(panel->directionButton(1)),
                             static_cast<QAbstractButton *>(panel->control("pan_btn")),
                             static_cast<QAbstractButton *>(panel->control("running_btn"))})
    b->click();
  EXPECT_EQ(alerts.size(), 4u);
  EXPECT_TRUE(sent.empty());

  // Allowed when the window opened, refused afterwards: the set, the go-to and the save each say so
  // on the patrol window, which stays open.
  linkSays = 23;
  alerts.clear();
  alertedOn.clear();
  openWindow();
  PatrolWindow *w = ctl->patrolWindow();
  linkSays = link::kMotorNotAllowed;
  w->setButton(1)->click();
  // A refused set starts no poll for its reply.
  EXPECT_FALSE(ctl->pollTimer()->isActive());
  w->gotoButton(1)->click();
  // A stay time of 9 passes the check that StayTimeOnSave shows failing at 5, so the save reaches
  // the port and is refused there.
  w->stayTimeField()->setText(QStringLiteral("9"));
  w->saveButton()->click();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(alerts, (std::vector<QString>{notAllowed, notAllowed, notAllowed}));
  EXPECT_EQ(alertedOn, (std::vector<QWidget *>{w, w, w}));
  // Closes the window that the refusals left open.
  w->close();
}

TEST_F(MainwinPanTiltWidget, FailedReadAlerts) {
  ctl->patrolButtonAction();
  // A non-zero response code ends the read with an alert, and the window is not shown.
  publish(36, {{"responseCode_i", 1}});
  ctl->pollTick();
  EXPECT_EQ(alerts, std::vector<QString>{"get settings failed"});
  EXPECT_FALSE(ctl->patrolWindow()->isVisible());
}

TEST_F(MainwinPanTiltWidget, StayTimeOnSave) {
  openWindow();
  PatrolWindow *w = ctl->patrolWindow();
  // validate takes the text and the cursor position by non-const reference, so both need
  // variables.
  QString three = QStringLiteral("123");
  int pos = 3;
  EXPECT_EQ(w->stayTimeField()->validator()->validate(three, pos), QValidator::Invalid);
  w->stayTimeField()->setText(QStringLiteral("5"));
  w->saveButton()->click();
  // 5 is refused because the stay must be longer than 5; 6 is the first value accepted. The window
  // stays open for a retry.
  EXPECT_EQ(alerts, std::vector<QString>{"a stop on patrol point MUST be longer than 5 seconds"});
  EXPECT_TRUE(w->isVisible());
  w->stayTimeField()->setText(QStringLiteral("6"));
  // With every box unticked, the points value sent below is 0. The save then closes the window.
  for (int n = 0; n < 5; ++n) w->checkBox(n)->setChecked(false);
  w->saveButton()->click();
  EXPECT_EQ(sent.back(), (std::vector<QVariant>{"patrol", PATROL_SAVE_POINTS, 2, 0, 6, 1}));
  EXPECT_FALSE(w->isVisible());
}

TEST_F(MainwinPanTiltWidget, SlideEndFrames) {
  // The panel is 140 high at the foot of the 664-high pane, under a 524-high list.
  panel->setGeometry(2, 524, 226, 140);
  list->setGeometry(2, 0, 226, 524);
  ASSERT_TRUE(panel->isShowing());
  // Hiding moves the panel down by 130 to y 654, and the list grows by the same 130 to 654. With
  // the pane 664 high, the top 10 of the panel's 140 rows stay inside it.
  panel->hidePatrolView(list, 0);
  EXPECT_FALSE(panel->isShowing());
  EXPECT_EQ(list->geometry(), QRect(2, 0, 226, 654));
  EXPECT_EQ(panel->geometry(), QRect(2, 654, 226, 140));
  EXPECT_EQ(panel->hideButton()->imageName(), QStringLiteral("show_patrol_view_button.png"));
  // The same call toggles back to the first frames and the hide picture.
  panel->hidePatrolView(list, 0);
  EXPECT_EQ(list->geometry(), QRect(2, 0, 226, 524));
  EXPECT_EQ(panel->geometry(), QRect(2, 524, 226, 140));
  EXPECT_EQ(panel->hideButton()->imageName(), QStringLiteral("hide_patrol_view_button.png"));
}

}  // namespace
}  // namespace ostrel::app
