// The camera settings window's sheets inside the window: they open from the camera page's buttons
// only after the login, their requests go through the window's exchange to the engine link, and
// the Wi-Fi sheet's address button shows the network tab without reading the wired form over it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <memory>
#include <vector>

#include "ui/ostrel_delegate.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/window_sheet_schedule.h"
#include "settings/window/window_sheet_wifi.h"
#include "settings/window/xnv_setting_view.h"
#include "ostrel/gui/xnv_test_support.h"

namespace {

using ostrel::link::ShareData;
using ostrel::settings::ManualTicker;
using ostrel::settings::VideoRequestQueue;
using ostrel::settings::testing::FakeSettingsLink;
using ostrel::settings::testing::ScriptedDialogs;
using ostrel::settings::xnv::XNVSettingView;
namespace lk = ostrel::link;

using xnv_test::kCam;

// Fixture that gives each test a camera settings window for kCam over a fake link, scripted
// dialogs and a video queue, with a model that receives replies only through Inject.
class SheetsInViewTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    // The settings blocks are shared state of the link, so they are cleared before and after each
    // test to keep one test's writes out of the next.
    lk::ResetSettingsBlocks();
    ShareData::Options o;
    // With no listener, the model only sees the datagrams that Inject hands it directly.
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
    // tickers_ is handed to the window's dependencies, and the tests later tick tickers_.at(0) by
    // hand to let a pending wait look at an injected reply.
    XNVSettingView::Deps d = xnv_test::Deps(link_, *model_, dialogs_, queue_, tickers_);
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam, QStringLiteral("porch"), QStringLiteral("pw")));
    // With zero-length animations a sheet is shown or hidden at once, so its visibility can be
    // checked right after a click.
    view_->setAnimationDurationOverride(0);
    view_->show();
  }
  void TearDown() override {
    // The window is built over *model_, so it is destroyed first.
    view_.reset();
    model_.reset();
    lk::ResetSettingsBlocks();
    DataFolders::TearDown();
  }
  // Feeds the model a reply of message type `type` for kCam, with `code` as the value of field 9
  // (0 unless a test passes another).
  void Inject(uint8_t type, int code = 0) {
    model_test::Reply r(type);
    r.U8(1, 6);
    r.Text(2, kCam);
    r.U8(9, static_cast<uint8_t>(code));
    model_->handleDatagram(r.Bytes());
  }
  // Logs in the way the camera page does: the page asks for credentials, the scripted answer is
  // admin/secret, reply 139 is injected and the first ticker's tick lets the wait take it; after
  // that the window holds credentials.
  void Login() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "secret"});
    view_->switchView(XNVSettingView::kCameraPage);
    Inject(139);
    tickers_.at(0)->tick();
    ASSERT_TRUE(view_->cameraCredentials().has_value());
  }
  // Looks a button up by object name and returns nullptr if no such button exists.
  QPushButton *button(const char *name) { return view_->findChild<QPushButton *>(QString::fromLatin1(name)); }

  ScriptedDialogs dialogs_;
  FakeSettingsLink link_;
  VideoRequestQueue queue_;
  std::unique_ptr<ShareData> model_;
  std::vector<ManualTicker *> tickers_;
  std::unique_ptr<XNVSettingView> view_;
};

// Each sheet is built on a dialog inside the window, and each dialog keeps its object name.
TEST_F(SheetsInViewTest, SheetsAreBuiltOnTheWindowsDialogs) {
  ASSERT_NE(view_->wifiSheet(), nullptr);
  EXPECT_EQ(view_->wifiSheet()->sheet()->objectName(), "wifiSheet");
  EXPECT_EQ(view_->emailSheet()->sheet()->objectName(), "emailSheet");
  EXPECT_EQ(view_->speakerSheet()->sheet()->objectName(), "speakerSheet");
  EXPECT_EQ(view_->sdSheet()->sheet()->objectName(), "sdSheet");
  EXPECT_EQ(view_->scheduleSheet()->sheet()->objectName(), "eventSheet");
  // The e-mail trigger cells became check boxes and kept their titles.
  QCheckBox *motion = view_->emailSheet()->motionBox();
  EXPECT_EQ(motion->objectName(), "emailModeMotion");
  EXPECT_EQ(motion->text(), "motion");
  // Exactly one widget keeps the name, so the check box replaced the old cell and no duplicate was
  // left behind.
  EXPECT_EQ(view_->findChildren<QWidget *>("emailModeMotion").size(), 1);
  EXPECT_TRUE(view_->applyTitles().isEmpty());
}

// Before the login a setup button neither sends a request nor opens its sheet; after it, each
// button opens its sheet and sends that sheet's read, whose message type is pinned here.
TEST_F(SheetsInViewTest, SetupButtonsOpenSheetsOnlyAfterTheLogin) {
  const size_t before = link_.types().size();
  button("wifiSetupBtn")->click();
  button("emailSetupBtn")->click();
  // A button pressed before the login must leave the link's recorded request types unchanged.
  EXPECT_EQ(link_.types().size(), before);
  EXPECT_FALSE(view_->wifiSheet()->sheet()->isVisible());

  Login();
  button("wifiSetupBtn")->click();
  EXPECT_TRUE(view_->wifiSheet()->sheet()->isVisible());
  EXPECT_EQ(link_.types().back(), 100);
  view_->wifiSheet()->close();
  button("speakerSetupBtn")->click();
  EXPECT_EQ(link_.types().back(), 146);
  view_->speakerSheet()->close();
  button("sdSetupBtn")->click();
  EXPECT_EQ(link_.types().back(), 116);
  view_->sdSheet()->close();
  button("emailSetupBtn")->click();
  EXPECT_EQ(link_.types().back(), 108);
  // The e-mail read's answer loads the sheet through the window's exchange.
  Inject(109);
  // Ticking the first ticker lets the exchange's wait pick up the injected reply.
  tickers_.at(0)->tick();
  EXPECT_TRUE(view_->emailSheet()->loaded());
}

// Closing an alarm sheet copies its schedule box into the schedule sheet: the e-mail sheet sets
// entry 0 and the speaker sheet sets entry 1, and unchecking the box clears the entry again.
TEST_F(SheetsInViewTest, LeavingAnAlarmSheetDecidesWhetherItsActionTakesASchedule) {
  Login();
  EXPECT_FALSE(view_->scheduleSheet()->scheduleEnabled(0));
  view_->emailSheet()->scheduleBox()->setChecked(true);
  view_->emailSheet()->sheet()->open();
  view_->emailSheet()->close();
  EXPECT_TRUE(view_->scheduleSheet()->scheduleEnabled(0));
  EXPECT_FALSE(view_->scheduleSheet()->scheduleEnabled(1));
  view_->speakerSheet()->scheduleBox()->setChecked(true);
  view_->speakerSheet()->sheet()->open();
  view_->speakerSheet()->sheet()->reject();  // Escape or the close box count too
  EXPECT_TRUE(view_->scheduleSheet()->scheduleEnabled(1));
  view_->emailSheet()->scheduleBox()->setChecked(false);
  view_->emailSheet()->sheet()->open();
  view_->emailSheet()->close();
  EXPECT_FALSE(view_->scheduleSheet()->scheduleEnabled(0));
}

// The Wi-Fi sheet's address button switches the camera tabs to the network tab at index 1 and
// sends nothing.
TEST_F(SheetsInViewTest, AddressButtonShowsTheNetworkTabWithoutAWiredRead) {
  Login();
  const size_t before = link_.types().size();
  view_->wifiSheet()->ipSettingsClicked();
  EXPECT_EQ(view_->cameraTabs()->currentIndex(), 1);
  EXPECT_EQ(link_.types().size(), before);  // no 96 over the Wi-Fi addresses
  EXPECT_TRUE(view_->wiredField(0)->isEnabled());  // fixed addresses: the form is editable
}

}  // namespace
