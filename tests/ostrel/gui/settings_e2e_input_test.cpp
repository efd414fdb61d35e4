// What a user enters in the settings panel and the separate settings window reaches the camera:
// the panel and the window are built as the application builds them (PanelMount, and the main
// window's handleXNVShowSetting), with the application's dialogs, string table and one-second
// polls, against the real engine (tools/wsqc) and the settings camera of the shared rig, and
// driven with mouse clicks and typed keys only. What the camera keeps is read from its own store,
// apart from the viewer's code; times are rendered by `date -u`.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <map>
#include <memory>

#include "app/catalogue_fetcher.h"
#include "app/main_window.h"
#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/catalogue_server.h"
#include "ostrel/gui/settings_e2e_support.h"
#include "ostrel/gui/user_input.h"
#include "ostrel/scoped_tz.h"
#include "settings/core/admin_session.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/xnv_setting_view.h"
#include "app/panel_mount.h"
#include "settings/panel/setting_panel.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;
using namespace user_input;
using ui::localized;

QString DateUtc(int64_t seconds) {
  QProcess p;
  p.start(QStringLiteral("date"), {"-u", "-d", QStringLiteral("@%1").arg(seconds), "+%Y/%m/%d %H:%M"});
  if (!p.waitForFinished(10000)) return QStringLiteral("<date did not run>");
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A camera model above 100 with an SD card, a speaker and a PIR sensor (its feature bits say so).
constexpr int kModel = 120;
constexpr int32_t kFeatures = 0x10 | 0x80 | 0x800;

class AppBuiltSettings : public SettingsE2eRig {
 protected:
  void AddKnobs(peer::SettingsCameraKnobs &k) override {
    // E-mail on motion, no mail sent, the camera's built-in server; SD card recording by schedule
    // (7600 MB, 1200 MB free); an empty schedule table.
    k.store[1] = Be32(0x1);
    k.store[36] = Be32(3);
    k.store[37] = Be32(0);
    for (uint16_t code : {38, 39, 40}) k.store[code] = TextValue("");
    k.store[41] = TextValue("127.0.0.2");
    k.store[42] = Be32(25);
    k.store[43] = TextValue("");
    k.store[44] = TextValue("");
    k.store[63] = Be32(0);
    k.store[51] = Be32(1);
    k.store[52] = Be32(0);
    k.store[53] = Be32(2);
    k.store[54] = Be32(7600);
    k.store[55] = Be32(1200);
    k.store[56] = peer::Bytes(196, 0);
  }
  void SetUp() override {
    SettingsE2eRig::SetUp();
    if (HasFatalFailure()) return;
    FindCameraOnTheLan();
  }
  void TearDown() override {
    if (panel_ != nullptr) {
      mount_.reset();
      delete panel_;  // no main window took it
      panel_ = nullptr;
    }
    window_.reset();
    SettingsE2eRig::TearDown();
  }
  link::ShareData &ReplyModel() override { return *link::ShareData::instance(); }

  // The alert or question that the camera's answers lead to (the rig delivers them meanwhile).
  QMessageBox *PumpToMessageBox(QWidget *notThis = nullptr, std::chrono::milliseconds bound = 10s) {
    QMessageBox *box = nullptr;
    PumpUntil([&] { return (box = WaitMessageBox(notThis, 0)) != nullptr; }, bound);
    return box;
  }
  // Its text, once its button `title` has been pressed.
  QString AnswerAlert(const QString &title) {
    if (PumpToMessageBox() == nullptr) return QStringLiteral("<no alert>");
    return Answer(title);
  }

  // ---- the panel

  void OpenPanel() {
    mount_ = std::make_unique<app::PanelMount>(nullptr, nullptr);
    panel_ = mount_->panel();
    auto node = std::make_shared<SimplePanelNode>();
    node->name_ = QStringLiteral("porch");
    node->camID_ = QString::fromLatin1(kCam);
    node->password_ = QStringLiteral("pw");
    node->camModel_ = kModel;
    node->features_ = kFeatures;
    // As the main window does for a camera row's settings button.
    panel_->setNodeData(node);
    panel_->resize(int(kContentWidth), int(kContentHeight));
    panel_->show();
    panel_->showTabButton(SETTING_TABS_CAMERA);
  }
  PanelControls &c() { return panel_->controls(); }

  void PanelLogin() {
    Click(c().btnArray[SETTING_TAB_CAMERA_SETTING]);
    AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
    ASSERT_TRUE(PumpUntil([this] { return !c().cameraSettingTable[0]->isHidden(); }, 10s)) << "no login";
  }

  // ---- the window

  settings::xnv::XNVSettingView *OpenWindow() {
    window_ = std::make_unique<app::MainWindow>();
    window_->show();
    tree::SimpleNodeData node;
    node.name = QStringLiteral("porch");
    node.camID = QString::fromLatin1(kCam);
    node.password = QStringLiteral("pw");
    node.camModel = kModel;
    node.supported_features = kFeatures;
    window_->handleXNVShowSetting(node);
    return window_->xnvSettingView();
  }
  void ClickToolbarItem(settings::xnv::XNVSettingView *view, int tag) {
    auto *bar = view->findChild<QToolBar *>(QStringLiteral("toolbar"));
    ASSERT_NE(bar, nullptr);
    Click(bar->widgetForAction(view->toolbarItem(tag)));
  }
  // The information tab loaded: the camera's address shows.
  bool InformationShown(settings::xnv::XNVSettingView *view) {
    auto *ip = view->findChild<QLabel *>(QStringLiteral("infoIpValue"));
    return ip != nullptr && ip->text() == QLatin1String("127.0.0.2");
  }

  std::unique_ptr<app::PanelMount> mount_;
  SettingPanel *panel_ = nullptr;
  std::unique_ptr<app::MainWindow> window_;
};

// ---------------------------------------------------------------------------------------------
// The schedule editor's times, picked with the mouse

class PanelScheduleByMouse : public AppBuiltSettings, public ::testing::WithParamInterface<const char *> {};

// A new fixed-time entry: start and end picked section by section with the picker's arrows, the
// start and end texts following every step, "ok" three times, "update". The list shows the picked
// times, and the camera's table holds seconds whose GMT rendering is those wall-clock times, in a
// zone without daylight saving and in one whose picked month lies on the other side of a change.
TEST_P(PanelScheduleByMouse, PickedStartAndEndReachTheListAndTheCamera) {
  tz_test::ScopedTz tz(GetParam());
  const QDateTime now = QDateTime::currentDateTime();
  // A month whose daylight-saving state differs from today's where the zone has one.
  const int month = now.isDaylightTime() ? 1 : 7;
  const QDate startDay(now.date().year(), month, 10), endDay(now.date().year(), month, 12);
  const QTime startTime(8, 15), endTime(17, 45);
  if (QString::fromLatin1(GetParam()) == QLatin1String("Europe/Berlin")) {
    ASSERT_NE(QDateTime(startDay, startTime).offsetFromUtc(), now.offsetFromUtc()) << "the month crosses a change";
  }

  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  Click(c().cameraSettingTable[2]);   // "schedule"
  Click(c().cameraSettingTable2[6]);  // "scheduling"
  QListView *list = c().optionOutlineView;
  ASSERT_TRUE(PumpUntil([&] { return !c().optionScrollView->isHidden() && list->model()->rowCount() == 1; }, 10s))
      << "no schedule list";
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), localized("add schedule")) << "the add row is in words";

  Click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_FALSE(c().schedulingScrollView->isHidden()) << "the editor opens on the add row";
  QCheckBox *continuous = c().triggerBoxes[BOX_SD_CONTINUOUS];
  ASSERT_FALSE(continuous->isHidden()) << "the SD section is on";
  Click(continuous);
  ASSERT_TRUE(continuous->isChecked());

  Click(c().scheduleItemArray[22]);  // "time period"
  QListView *periods = c().additionalOutlineView;
  ASSERT_FALSE(c().additionalScrollView->isHidden());
  Click(periods->viewport(), periods->visualRect(periods->model()->index(0, 0)).center());  // fixed time
  Click(c().timeperiodButton);
  QDateTimeEdit *picker = c().datePicker;
  ASSERT_FALSE(picker->isHidden()) << "the time layout opens";

  const QString fmt = QStringLiteral("yyyy/MM/dd HH:mm");
  PickDateTime(picker, startDay, startTime);
  ASSERT_FALSE(HasFatalFailure());
  const QString startShown = QDateTime(startDay, startTime).toString(fmt);
  EXPECT_TRUE(c().startTimeText->text().endsWith(startShown)) << "the start text follows the picker: "
                                                              << c().startTimeText->text().toStdString();
  Click(c().endTimeText);
  PickDateTime(picker, endDay, endTime);
  ASSERT_FALSE(HasFatalFailure());
  const QString endShown = QDateTime(endDay, endTime).toString(fmt);
  EXPECT_TRUE(c().endTimeText->text().endsWith(endShown)) << c().endTimeText->text().toStdString();
  EXPECT_TRUE(c().startTimeText->text().endsWith(startShown)) << "the start keeps its pick";

  Click(c().doneButton);  // the picked times taken: back to the time periods
  ASSERT_TRUE(picker->isHidden());
  Click(c().doneButton);  // the period taken: back to the editor
  ASSERT_FALSE(c().schedulingScrollView->isHidden());
  Click(c().doneButton);  // the entry stored: back to the list
  ASSERT_EQ(list->model()->rowCount(), 2);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("S %1 ~ %2").arg(startShown, endShown));

  const size_t writes = camera_.ReceivedWithOp(60).size();
  Click(c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes; }, 10s)) << "no write";
  EXPECT_EQ(AnswerAlert(localized("ok")), localized("update settings success"));
  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(56));
  const peer::Bytes &table = kept.at(56);
  ASSERT_EQ(table.size(), 196u);
  ASSERT_EQ(Be32At(table, 0), 1u);
  EXPECT_EQ(Be32At(table, 4), 0x8u) << "SD continuous";
  EXPECT_EQ(table[4 + 6], 4) << "fixed time";
  EXPECT_EQ(DateUtc(Be32At(table, 4 + 8)), startShown);
  EXPECT_EQ(DateUtc(Be32At(table, 4 + 12)), endShown);
}

INSTANTIATE_TEST_SUITE_P(Zones, PanelScheduleByMouse, ::testing::Values("Asia/Kathmandu", "Europe/Berlin"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return i.index == 0 ? std::string("NoDaylightSaving") : std::string("DaylightSaving");
                         });

// ---------------------------------------------------------------------------------------------
// The window's e-mail sheet: the user's own SMTP account

// "use default smtp server" off: the camera gets the typed server, port, user and password and
// the flag to use them; ticked again, the flag says the camera's built-in server.
TEST_F(AppBuiltSettings, WindowEmailSheetSendsTheUsersSmtpAccountAndTheBuiltInFlag) {
  settings::xnv::XNVSettingView *view = OpenWindow();
  ASSERT_NE(view, nullptr);
  ClickToolbarItem(view, 3);
  AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
  ASSERT_TRUE(PumpUntil([&] { return InformationShown(view); }, 15s)) << "no login: " << ModalText();
  const size_t reads = camera_.ReceivedWithOp(63).size();
  ClickTab(view->cameraTabs()->tabBar(), 2);
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(63).size() > reads && view->cameraUpdateButton()->isEnabled(); },
                        15s))
      << "the schedule tab did not load: " << ModalText();
  Click(view->findChild<QPushButton *>(QStringLiteral("emailSetupBtn")));
  settings::xnv::WindowEmailSheet *sheet = view->emailSheet();
  ASSERT_TRUE(PumpUntil([&] { return sheet->loaded(); }, 15s)) << "the e-mail sheet did not load";
  ASSERT_TRUE(sheet->builtinSmtpBox()->isChecked()) << "the camera uses its built-in server";

  Click(sheet->sendBox());
  Click(sheet->builtinSmtpBox());
  ASSERT_TRUE(sheet->field(3)->isEnabled()) << "the SMTP form opens with the box off";
  TypeOver(sheet->field(3), QStringLiteral("127.0.0.7"));
  TypeOver(sheet->field(4), QStringLiteral("2525"));
  TypeOver(sheet->field(5), QStringLiteral("mailer"));
  TypeOver(sheet->field(6), QStringLiteral("mailpw"));
  TypeOver(sheet->field(0), QStringLiteral("me@127.0.0.7"));
  size_t writes = camera_.ReceivedWithOp(60).size();
  Click(sheet->updateButton());
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes; }, 10s)) << "no write";
  EXPECT_EQ(AnswerAlert(localized("ok")), localized("update settings success"));
  auto kept = camera_.stored();
  EXPECT_EQ(KeptText(kept, 41), "127.0.0.7");
  EXPECT_EQ(kept.at(42), Be32(2525));
  EXPECT_EQ(KeptText(kept, 43), "mailer");
  EXPECT_EQ(KeptText(kept, 44), "mailpw");
  EXPECT_EQ(KeptText(kept, 38), "me@127.0.0.7");
  EXPECT_EQ(kept.at(37), Be32(1)) << "send e-mail";
  EXPECT_EQ(kept.at(63), Be32(1)) << "the user's own account";

  Click(sheet->builtinSmtpBox());
  writes = camera_.ReceivedWithOp(60).size();
  Click(sheet->updateButton());
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes; }, 10s)) << "no second write";
  EXPECT_EQ(AnswerAlert(localized("ok")), localized("update settings success"));
  kept = camera_.stored();
  EXPECT_EQ(kept.at(63), Be32(0)) << "the built-in server";
}

// The panel's login serves the window of the same camera: its camera page opens without asking.
TEST_F(AppBuiltSettings, WindowUsesTheLoginThePanelHolds) {
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  settings::xnv::XNVSettingView *view = OpenWindow();
  ASSERT_NE(view, nullptr);
  const size_t reads = camera_.ReceivedWithOp(63).size();
  ClickToolbarItem(view, 3);
  ASSERT_TRUE(PumpUntil([&] { return InformationShown(view); }, 15s)) << "the camera page did not load";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing asked for the account";
  EXPECT_GE(camera_.ReceivedWithOp(63).size(), reads + 2) << "the login and the information read went out";
}

// ---------------------------------------------------------------------------------------------
// "check now for update" on the panel's upgrade page


// The upgrade page shows "check now for update" under its form; against the catalogue fetched from
// loopback the check runs, asks the new-firmware question with the catalogue's version, and "yes"
// sends the credential probe, which the camera answers for the logged-in account.
TEST_F(AppBuiltSettings, CheckNowForUpdateAsksAndProbesTheCredentials) {
  gui_test::CatalogueServer server(R"({"products":[{"model":"DQX510","version":40000,"devices":"*","source":"*",)"
                         R"("url":"http://127.0.0.1:9/fw/fw.bin"}]})");
  ASSERT_TRUE(server.listen());
  QNetworkAccessManager network;
  ui::Timing timing;
  timing.catalogueFirstFetch = ui::Timing::ms(1);
  // The application's JSON catalogue fetch, into the shared model as the application hands it over.
  app::CatalogueFetcher fetcher(
      app::CatalogueFetcher::Kind::Json, &network, server.base(),
      QString::fromLatin1(app::CatalogueFetcher::kJsonFile),
      [](const QVariantMap &m) { link::ShareData::instance()->setLastesVersionInfo_Dict_For_HTTP(m); }, timing);
  ASSERT_TRUE(fetcher.start());
  ASSERT_TRUE(gui_test::WaitFor([&] { return fetcher.lastOutcome() == app::CatalogueFetcher::Outcome::Ok; }, 10000));
  ASSERT_EQ(server.paths().value(0), QByteArray("/fw/versions.json"));
  // The camera's record as the engine's online check reports it: client model "P1", firmware 30605.
  link::CamInfo::FunctionBits bits{};
  link::ShareData::instance()->AddCamInfo(QString::fromLatin1(kCam), kModel, true, bits, 0, 0, QStringLiteral("P1"), 30605);

  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(c().checkFirmwareButton->isHidden()) << "nothing of the upgrade page before it is opened";
  Click(c().cameraSettingTable[3]);   // "admin"
  Click(c().cameraSettingTable2[8]);  // "upgrade"
  ASSERT_FALSE(c().upgradeItemArray[1]->isHidden()) << "the FTP form";
  ASSERT_FALSE(c().checkFirmwareButton->isHidden()) << "the check under it";
  EXPECT_EQ(c().checkFirmwareButton->text(), localized("check now for update"));

  Click(c().checkFirmwareButton);
  QMessageBox *question = PumpToMessageBox();
  ASSERT_NE(question, nullptr) << "no question";
  EXPECT_EQ(question->text(), localized("new firmware available"));
  EXPECT_TRUE(question->informativeText().contains(QStringLiteral("v40000"))) << question->informativeText().toStdString();
  const size_t reads = camera_.ReceivedWithOp(63).size();
  Click(ButtonTitled(question, localized("yes")));
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(63).size() > reads; }, 10s)) << "no credential probe";
  const peer::Bytes probe = camera_.ReceivedWithOp(63).back();
  ASSERT_GE(probe.size(), 53u);
  EXPECT_EQ(std::string(probe.begin() + 13, probe.begin() + 13 + 5), kAdmin) << "the logged-in account";
  // The accepted probe leads on to the upgrade's progress window.
  QMessageBox *progress = PumpToMessageBox(question, 15s);
  ASSERT_NE(progress, nullptr) << "nothing followed the accepted probe";
  EXPECT_EQ(progress->text(), localized("trying..."));
  Click(ButtonTitled(progress, localized("dismiss")));
}

}  // namespace
}  // namespace ostrel::panel::testing
