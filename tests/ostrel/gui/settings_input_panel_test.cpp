// What the settings panel shows of what the user does, driven with the mouse and the keyboard on
// its real controls (its logic and page groups as the application plugs them in; replies handed
// to its private model): the e-mail and speaker sub-views title themselves and keep "update"
// beside "ok", the schedule list speaks the string table, the camera ID is shown with its nine
// places, and the upgrade page offers the catalogue check.
#include <gtest/gtest.h>

#include <QListView>
#include <QTest>

#include "ostrel/gui/panel_logic_support.h"
#include "ostrel/gui/user_input.h"
#include "settings/pages/alarm_page_group.h"
#include "settings/pages/network_page_group.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/panel/panel_widgets.h"

namespace ostrel::panel::testing {
namespace {

using namespace user_input;
using pages::AlarmPageGroup;

// Texts of the panel's lookup, marked so that a raw key and a looked-up text tell apart.
QString Marked(std::string_view k) { return "<" + QString::fromUtf8(k.data(), qsizetype(k.size())) + ">"; }

struct InputHarness : LogicHarness {
  std::shared_ptr<AlarmPageGroup> alarm;
  std::shared_ptr<pages::NetworkPageGroup> network;
  explicit InputHarness(settings::Lookup lookup = Key) : LogicHarness(120, 0x10 | 0x80 | 0x800, nullptr, lookup) {
    alarm = std::make_shared<AlarmPageGroup>(dialogs);
    logic->addPageGroup(alarm);
    alarm->attachPanel(*panel);
    network = std::make_shared<pages::NetworkPageGroup>(dialogs);
    logic->addPageGroup(network);
    network->attachPanel(*panel);
    panel->show();
    login();
  }
  void open(int page, model_test::Reply reply) {
    Click(c().cameraSettingTable2[size_t(page - 10)]);
    this->reply(std::move(reply));
    tick();
  }
  QString title() { return c().cameraSettingTitle->isHidden() ? QStringLiteral("<hidden>") : c().cameraSettingTitle->text(); }
  QRect frame(QWidget *w) { return QRect(w->mapTo(panel.get(), QPoint(0, 0)), w->size()); }
};

// Each e-mail and speaker sub-view says what it is in the page title (the lists their name, the
// recipient and SMTP forms an empty title), "update" stays shown beside "ok" without covering it,
// and "update" pressed in a list writes what the list shows.
TEST(SettingsInputPanel, SubViewsTitleThemselvesAndUpdateStaysBesideOk) {
  InputHarness h;
  h.open(SETTING_PAGE_EMAIL_ALARM, LogicHarness::For(109).Be32(108, 1).Be32(134, 3).Be32(135, 1));
  PanelControls &c = h.c();
  ASSERT_FALSE(c.updateButton->isHidden());
  ASSERT_EQ(h.title(), "email alarm");

  struct Case {
    QWidget *field;
    const char *title;
  } cases[] = {{c.emailAlarmItemArray[3], "motion sensitivity"}, {c.emailAlarmItemArray[13], ""},
               {c.emailAlarmItemArray[15], ""}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.title);
    Click(k.field);
    EXPECT_EQ(c.cameraSettingTitle->text(), k.title);
    EXPECT_FALSE(c.doneButton->isHidden());
    EXPECT_FALSE(c.updateButton->isHidden()) << "update keeps its place on the page";
    EXPECT_FALSE(h.frame(c.updateButton).intersects(h.frame(c.doneButton))) << "and covers no ok";
    Click(c.cancelButton);
    EXPECT_EQ(h.title(), "email alarm");
    EXPECT_EQ(specFrame(c.updateButton), kUpdateFramePage);
  }

  // The sensitivity list: a row picked and "update" pressed without "ok" writes it.
  Click(c.emailAlarmItemArray[3]);
  QListView *list = c.optionOutlineView;
  Click(list->viewport(), list->visualRect(list->model()->index(6, 0)).center());
  Click(c.updateButton);
  ASSERT_FALSE(h.link.sent.empty());
  EXPECT_EQ(h.link.sent.back().messageType, 110);
  EXPECT_EQ(h.link.sent.back().schedule.motion_sensitivity, 7);
  EXPECT_EQ(h.alarm->state().email.motionSensitivity, 7);

  h.open(SETTING_PAGE_SPEAKER_ALARM, LogicHarness::For(147).Be32(181, 1).Be32(182, 3));
  Click(c.speakerAlarmItemArray[11]);
  EXPECT_EQ(c.cameraSettingTitle->text(), "alarm loop times");
  EXPECT_FALSE(c.updateButton->isHidden());
  EXPECT_FALSE(h.frame(c.updateButton).intersects(h.frame(c.doneButton)));
  Click(list->viewport(), list->visualRect(list->model()->index(4, 0)).center());
  Click(c.updateButton);
  EXPECT_EQ(h.link.sent.back().messageType, 148);
  EXPECT_EQ(h.link.sent.back().schedule.speaker_loop_times, 5) << "the picked loop count goes out";
}

// The schedule list's add row and its entries' period words come from the string table, like the
// page's title.
TEST(SettingsInputPanel, ScheduleRowsSpeakTheStringTable) {
  InputHarness h(Marked);
  Click(h.c().cameraSettingTable2[size_t(SETTING_PAGE_SCHEDULING - 10)]);
  h.reply(LogicHarness::For(121)
              .Be32(108, 4)
              .Text(154, QByteArray("64-2-65-1398931200-1398964200"))
              .Text(154, QByteArray("4-1-0-1398931200-1398964200")));
  h.tick();
  QAbstractItemModel *m = h.c().optionOutlineView->model();
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_TRUE(m->index(0, 0).data().toString().contains("<every week>")) << m->index(0, 0).data().toString().toStdString();
  EXPECT_TRUE(m->index(1, 0).data().toString().contains("<every day>")) << m->index(1, 0).data().toString().toStdString();
  EXPECT_EQ(m->index(2, 0).data().toString(), "<add schedule>");
  EXPECT_EQ(h.title(), "<scheduling>");
}

// The camera-ID field takes digits and shows nine of them: fewer are padded with leading zeros when
// the field is left with Enter, and when "ok" (which takes no focus) sends the form.
TEST(SettingsInputPanel, CameraIdIsShownAndSentWithNinePlaces) {
  InputHarness h;
  h.panel->functionTabClicked(SETTING_TAB_ADD_CAMERA);
  auto *name = qobject_cast<QLineEdit *>(h.c().idPasswordTable[1]);
  auto *id = qobject_cast<QLineEdit *>(h.c().idPasswordTable[3]);
  auto *password = qobject_cast<QLineEdit *>(h.c().idPasswordTable[5]);
  ASSERT_TRUE(name && id && password);
  TypeOver(name, "garage");
  TypeOver(password, "pw");
  TypeOver(id, "7x");
  EXPECT_EQ(id->text(), "7") << "a letter is refused";
  QTest::keyClick(id, Qt::Key_Return);
  EXPECT_EQ(id->text(), "000000007");

  TypeOver(id, "1045256");
  Click(h.c().doneButton);
  EXPECT_EQ(id->text(), "001045256");
  ASSERT_FALSE(h.list.calls.empty());
  EXPECT_EQ(h.list.calls.front(), "shouldAllowAddingCamera 001045256");
  EXPECT_TRUE(h.dialogs.alerts().isEmpty()) << h.dialogs.alerts().join("|").toStdString();
}

// "check now for update" shows on the upgrade page, under its form, and goes with the page.
TEST(SettingsInputPanel, UpgradePageOffersTheCatalogueCheck) {
  InputHarness h;
  PanelControls &c = h.c();
  EXPECT_TRUE(c.checkFirmwareButton->isHidden());
  Click(c.cameraSettingTable[3]);  // "admin"
  Click(c.cameraSettingTable2[size_t(SETTING_PAGE_UPGRADE - 10)]);
  EXPECT_FALSE(c.checkFirmwareButton->isHidden());
  EXPECT_EQ(c.checkFirmwareButton->text(), "check now for update");
  for (QWidget *row : c.upgradeItemArray)
    EXPECT_FALSE(h.frame(row).intersects(h.frame(c.checkFirmwareButton))) << "under the form, not over it";
  Click(c.cameraSettingTable2[size_t(SETTING_PAGE_DATE_TIME - 10)]);
  EXPECT_TRUE(c.checkFirmwareButton->isHidden());
}

}  // namespace
}  // namespace ostrel::panel::testing
