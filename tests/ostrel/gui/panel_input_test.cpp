// What a user can do to the panel's controls: which clicks reach the handlers, what the fields
// accept, and that every shown clickable or editable control is the one under the pointer.
#include <gtest/gtest.h>

#include <QPushButton>

#include "ostrel/gui/panel_support.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_tag.h"

namespace ostrel::panel::testing {
namespace {

// Covers both clickable kinds in every case except flag and receiver both off. A click counts only
// when setIsShowExpendImage(true) was set and a slot is connected. The slot adds one only when the
// emitted widget is the field itself, so a signal carrying any other widget leaves the count at
// zero. In every case the click leaves the field without focus.
TEST(PanelClicks, KindFlagAndReceiver) {
  // Builds the widgets' application object before the first QWidget below is constructed.
  PanelApp();
  struct Case {
    bool bordered, flag, receiver;
  };
  // Six cases, three per kind: flag and receiver both on, only the receiver, only the flag.
  for (Case c : {Case{false, true, true}, Case{false, false, true}, Case{false, true, false}, Case{true, true, true},
                 Case{true, false, true}, Case{true, true, false}}) {
    // A fresh host per case, so connections and children from the previous case go with it.
    QWidget host;
    host.resize(300, 100);
    QWidget *field;
    int clicks = 0;
    if (c.bordered) {
      auto *b = new BorderedLabel(&host);
      b->setIsShowExpendImage(c.flag);
      // The lambda holds `clicks` by reference; this is sound because Click runs while the loop
      // body's `clicks` is still alive.
      if (c.receiver) QObject::connect(b, &BorderedLabel::clicked, [&clicks, b](QWidget *w) { clicks += w == b; });
      field = b;
    } else {
      auto *k = new ClickableField(&host);
      k->setIsShowExpendImage(c.flag);
      if (c.receiver) QObject::connect(k, &ClickableField::clicked, [&clicks, k](QWidget *w) { clicks += w == k; });
      field = k;
    }
    // The frame lies inside the 300x100 host, so Click lands on the field and not on bare host.
    field->setGeometry(10, 10, 200, 40);
    host.show();
    Click(field);
    // Streaming the three flags names the failing case, e.g. "011" for a plain field without the
    // flag.
    EXPECT_EQ(clicks, (c.flag && c.receiver) ? 1 : 0) << c.bordered << c.flag << c.receiver;
    EXPECT_FALSE(field->hasFocus());
    // The focus check pairs with the hasFocus check above: a click must not move focus into these
    // fields.
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
  }
}

// Six clicks but four recorded calls: the two controls marked silent must add nothing, and the
// rest must arrive in click order. The numbers in the text calls follow the fields' tags; for
// example, cameraSettingTable2[6] gives 16, the index-plus-ten rule PageItemsSendTheirReads uses.
TEST(PanelClicks, PanelControlsReachTheirHandlers) {
  PanelHarness h;
  auto &c = h.c();
  c.streamSettingTable[1]->show();
  c.streamSettingTable[3]->show();  // the "enabled" switch text: silent
  c.emailAlarmItemArray[0]->show(); // a bordered label without handler: silent
  c.emailAlarmItemArray[3]->show();
  c.cameraSettingTable2[6]->show();
  c.wifiCheckButton->show();
  Click(c.streamSettingTable[1]);
  Click(c.streamSettingTable[3]);
  Click(c.emailAlarmItemArray[0]);
  Click(c.emailAlarmItemArray[3]);
  Click(c.cameraSettingTable2[6]);
  Click(c.wifiCheckButton);
  EXPECT_EQ(h.logic.calls, std::vector<std::string>({"textFiledClicked 1", "textFiledClicked 23",
                                                     "textFiledClicked 16", "checkButtonClicked wifiCheckButton"}));
  // The check button reaches its handler as the sender itself, not as some wrapper.
  EXPECT_EQ(h.logic.senders.back(), c.wifiCheckButton);
  // By the time the handler has run, the click has already toggled the box on.
  EXPECT_TRUE(c.wifiCheckButton->isChecked());
  // Emits the segment button's own clicked signal, the path a user's press takes, so exactly one
  // changeStep call is expected.
  emit c.wiredStateSegmentedControl->segmentButton(1)->clicked();
  // The programmatic selection must add no call, so the last call is still the one from the
  // emitted click.
  c.wiredStateSegmentedControl->setSelectedSegment(0);  // in code: silent
  EXPECT_EQ(h.logic.calls.back(), "changeStep 0 1");
  emit c.dateStateSegmentedControl->segmentButton(0)->clicked();
  EXPECT_EQ(h.logic.calls.back(), "changeStep 1 0");
}

// Both fields keep at most nine digits. Typed keys are judged one at a time: the tenth digit and
// the letter are dropped and the rest stays. A whole insert that fails validation is refused in
// full, so "1e5" is not taken as a number and "-7" gets no sign.
TEST(PanelInput, IdAndNumberFieldsTakeNineDigits) {
  PanelHarness h;
  for (QWidget *w : {h.c().idPasswordTable[3], h.c().nasDropboxItemArray[17]}) {
    auto *e = qobject_cast<QLineEdit *>(w);
    ASSERT_TRUE(e);
    // The field's window must be shown for setFocus and the key events from Type to reach it.
    e->window()->show();
    e->show();
    e->setFocus();
    Type(e, "1234567890");
    EXPECT_EQ(e->text(), "123456789");
    e->clear();
    Type(e, "12a");
    EXPECT_EQ(e->text(), "12");
    e->clear();
    e->insert("1e5");
    EXPECT_EQ(e->text(), "");
    e->insert("-7");
    EXPECT_EQ(e->text(), "");
  }
}

// Thirty characters are the limit. The thirty-first keystroke is dropped, leaving 30. An insert of
// 31 is refused whole, and an insert of exactly 30 goes in.
TEST(PanelInput, PasswordsRefuseTheThirtyFirstCharacterAndEchoNothing) {
  PanelHarness h;
  for (QWidget *w : {h.c().idPasswordTable[5], h.c().SMTPItemArray[9]}) {
    auto *e = qobject_cast<QLineEdit *>(w);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    e->show();
    // Type is called without setFocus here, unlike the digit test.
    Type(e, QString(31, 'x'));
    EXPECT_EQ(e->text().size(), 30);
    e->clear();
    e->insert(QString(31, 'y'));  // a paste too long is refused, not cut
    EXPECT_EQ(e->text(), "");
    e->insert(QString(30, 'y'));
    EXPECT_EQ(e->text().size(), 30);
  }
  // These four fields are checked for echo mode only; their length limit is not tested here.
  for (QWidget *w : {h.c().advanceItemArray[5], h.c().advanceItemArray[7], h.c().nasDropboxItemArray[31],
                     h.c().upgradeItemArray[5]})
    EXPECT_EQ(qobject_cast<QLineEdit *>(w)->echoMode(), QLineEdit::Password);
}

// Text from outside is shown as plain text, so markup stays literal. Its length never grows the
// field: 500 or 400 characters still leave both the spec frame and the real height at 40.
TEST(PanelInput, OutsideTextIsPlainAndClipped) {
  PanelHarness h;
  auto *item = qobject_cast<ClickableField *>(h.c().emailAlarmItemArray[3]);
  item->setText("<b>bold</b> " + QString(500, 'w'));
  item->show();
  EXPECT_EQ(item->textFormat(), Qt::PlainText);
  // specFrame gives the layout frame the panel assigned; the next line checks that Qt's geometry
  // agrees with it.
  EXPECT_EQ(specFrame(item).h, 40);
  EXPECT_EQ(item->height(), 40);
  auto *label = qobject_cast<BorderedLabel *>(h.c().cameraSettingTable2[0]);
  label->setText(QString(400, 'z'));
  label->show();
  (void)h.panel->grab();
  // The grab above forces a paint, so the height is checked after real painting and the paint
  // count proves the label drew.
  EXPECT_EQ(label->height(), 40);
  EXPECT_GT(label->paintCount(), 0);
}

// Every shown control that takes a click or typing is the one under the pointer at its centre.
// Boxes that the page's loader brings to the front when it shows them.
void sweep(const std::vector<QWidget *> &shown, const char *page, const std::vector<QWidget *> &raised = {}) {
  // Every control is shown before any hit test, so a sibling shown later cannot cover one already
  // checked.
  for (QWidget *w : shown) w->show();
  // Raising follows showing, matching the loader's order; boxes raised before their neighbours
  // were shown could end up underneath them.
  for (QWidget *w : raised) w->raise();
  // Lets pending show and stacking events settle before childAt is asked.
  QApplication::processEvents();
  for (QWidget *w : shown) {
    bool active = false;
    // Clickable labels and fields count as active only when they report clicks, line edits only
    // when editable, and any button always. Other widgets are skipped.
    if (auto *b = qobject_cast<BorderedLabel *>(w)) active = b->reportsClicks();
    else if (auto *k = qobject_cast<ClickableField *>(w)) active = k->reportsClicks();
    else if (auto *e = qobject_cast<QLineEdit *>(w)) active = !e->isReadOnly();
    else if (qobject_cast<QAbstractButton *>(w)) active = true;
    // A zero-size control cannot be hit, so it is skipped rather than failed.
    if (!active || w->size().isEmpty()) continue;
    QPoint centre = w->rect().center();
    // Check boxes are tested at their indicator's centre, the part that takes the click, not the
    // centre of the whole box and its text.
    if (auto *box = qobject_cast<PanelCheckBox *>(w)) centre = box->indicatorRect().center();
    QWidget *parent = w->parentWidget();
    // childAt returns the deepest widget at that point. The loop below climbs until it reaches w
    // or a direct child of the parent, so a covering sibling is reported as the hit and the check
    // fails.
    QWidget *hit = parent->childAt(w->mapTo(parent, centre));
    while (hit && hit != w && hit->parentWidget() != parent) hit = hit->parentWidget();
    // The message gives the page, class, tag and spec position, enough to find the covered control
    // in the layout.
    EXPECT_EQ(hit, w) << page << ": " << w->metaObject()->className() << " tag " << panelTag(w) << " at "
                      << specFrame(w).x << "," << specFrame(w).y;
  }
  // Hides the page again, so the next page's sweep starts with none of these controls in the way.
  for (QWidget *w : shown) w->hide();
}

// Copies a fixed control table into a vector so pages can be joined with operator+.
template <size_t N>
std::vector<QWidget *> all(const std::array<QWidget *, N> &a) {
  return std::vector<QWidget *>(a.begin(), a.end());
}
// Takes the left side by value and appends the right, so neither argument is changed.
std::vector<QWidget *> operator+(std::vector<QWidget *> a, const std::vector<QWidget *> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each sweep shows one page's controls alone and hides them again, so controls are only tested
// against others on the same page.
TEST(PanelInput, HitTestSweepOfEveryPage) {
  PanelHarness h;
  auto &c = h.c();
  sweep(all(c.idPasswordTable), "ID/Password");
  // The stream page's two check buttons are both swept and raised, as its loader raises them over
  // the table.
  sweep(all(c.streamSettingTable) + std::vector<QWidget *>{c.autoCheckButton, c.microphoneCheckButton}, "stream",
        {c.autoCheckButton, c.microphoneCheckButton});
  sweep(all(c.videoSettingTable), "video headers");
  sweep(all(c.videoItemArray) + std::vector<QWidget *>{c.timeDisplayCheckButton, c.videoFlipCheckButton}, "video",
        {c.timeDisplayCheckButton, c.videoFlipCheckButton});
  sweep(all(c.controlItemArray), "control");
  // The page list one group at a time, as the group headers open them.
  sweep(all(c.cameraSettingTable), "page headers");
  // Network group items 0 to 2, the same items PanelLogicPageList shows when the network header
  // opens.
  sweep({c.cameraSettingTable2[0], c.cameraSettingTable2[1], c.cameraSettingTable2[2]}, "network items");
  // Schedule items in their widest set: 3, 4, 10, 5 and 6 are what the schedule header shows with
  // all three feature bits.
  sweep({c.cameraSettingTable2[3], c.cameraSettingTable2[4], c.cameraSettingTable2[5], c.cameraSettingTable2[6],
         c.cameraSettingTable2[10]},
        "schedule items");
  sweep({c.cameraSettingTable2[7], c.cameraSettingTable2[8], c.cameraSettingTable2[9]}, "admin items");
  sweep(all(c.wiredNetworkItemArray), "wired");
  sweep(all(c.wifiNetworkItemArray) + std::vector<QWidget *>{c.wifiCheckButton}, "wifi");
  sweep(all(c.wifiSecurityArray), "ssid");
  sweep(all(c.advanceItemArray) + std::vector<QWidget *>{c.pppoeCheckButton}, "advance");
  sweep(
        all(c.emailAlarmItemArray) + std::vector<QWidget *>{c.emailTriggerCheckButton, c.sendEmailCheckButton,
                                                            c.emailAlarmMotionCheckButton, c.emailAlarmPirCheckButton,
                                                            c.emailAlarmScheduleCheckButton},
        "email");
  sweep(all(c.recipientItemArray), "recipients");
  sweep(all(c.SMTPItemArray) + std::vector<QWidget *>{c.useDefaultStmpSeverCheckButton}, "smtp");
  sweep(
        all(c.speakerAlarmItemArray) + std::vector<QWidget *>{c.speakerAlarmMotionCheckButton, c.speakerAlarmPirCheckButton,
                                                              c.speakerAlarmScheduleCheckButton,
                                                              c.speakerAlarmTriggerCheckButton},
        "speaker");
  sweep(
        all(c.sdCardItemArray) + std::vector<QWidget *>{c.recordTriggerCheckButton, c.alwaysRecordingCheckButton,
                                                        c.scheduleRecordingCheckButton, c.circlarRecordingCheckButton,
                                                        c.stopRecordingCheckButton},
        "sd card");
  // The scroll view is shown so the NAS controls inside it have a visible ancestor during the
  // sweep.
  c.nas_cloudStorageScrollView->show();
  std::vector<QWidget *> nas = all(c.nasDropboxItemArray);
  for (QCheckBox *b : {c.nasEnableCheckButton, c.dropboxEnableCheckButton, c.nasDropboxRecordTriggerCheckButton,
                       c.nasDropboxAlwaysRecordingCheckButton, c.nasDropBoxScheduleRecordingCheckButton,
                       c.byRecordingDaysEnableCheckButton, c.byDiskSpaceEnableCheckButton,
                       c.nasDropBoxCirclarRecordingCheckButton, c.nasDropboxStopRecordingCheckButton})
    nas.push_back(b);
  sweep(nas, "nas/cloud");
  // The sweep hides what it showed, so the boxes are shown again before their scroll view is
  // hidden.
  for (QWidget *b : nas) b->show();  // the boxes stay shown in their document
  c.nas_cloudStorageScrollView->hide();
  // The schedule editor as the loaders show it: weekdays, both time fields and the one-line picker.
  std::vector<QWidget *> week = all(c.scheduleWeekDayItemArray);
  // The weekday boxes are plain check boxes, so they are tested at their indicators.
  for (QCheckBox *b : c.weekDayBoxes) week.push_back(b);
  sweep(week + std::vector<QWidget *>{c.startTimeText, c.endTimeText, c.datePicker}, "scheduling");
  sweep(all(c.dateTimeItemArray), "date/time");
  sweep(all(c.timeZoneItemArray) + std::vector<QWidget *>{c.daylightSavingTimeCheckButton}, "time zone");
  sweep(all(c.upgradeItemArray) + std::vector<QWidget *>{c.checkFirmwareButton}, "upgrade");
}

// The arrow is centred on the chosen row and keeps that centre after the list scrolls. Row -1
// hides it. The x argument is used unchanged as the arrow's x.
TEST(PanelRowArrow, FollowsItsRowAndHidesForNone) {
  PanelHarness h;
  QStringListModel model(QStringList({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"}));
  QListView *view = h.c().wifiListOutlineView;
  view->setModel(&model);
  h.c().wifiListScrollView->show();
  QWidget *arrow = h.c().wifiIPSettingButton;
  SettingPanel::placeRowArrow(view, arrow, 3, 360);
  EXPECT_FALSE(arrow->isHidden());
  // Compares centres only: the arrow and the row may differ in height.
  EXPECT_EQ(arrow->geometry().center().y(), view->visualRect(model.index(3)).center().y());
  EXPECT_EQ(arrow->x(), 360);
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  // Lets the scroll bar's change reach the arrow before its position is checked again.
  QApplication::processEvents();
  EXPECT_EQ(arrow->geometry().center().y(), view->visualRect(model.index(3)).center().y());
  SettingPanel::placeRowArrow(view, arrow, -1, 360);
  EXPECT_TRUE(arrow->isHidden());
}

}  // namespace
}  // namespace ostrel::panel::testing
