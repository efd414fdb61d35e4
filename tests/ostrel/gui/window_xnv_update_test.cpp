// The camera page's "update" in the settings window: the restart question first, every field
// checked before anything goes out, then only what changed, one write at a time, the time zone
// last; the first failure ends the chain and is the one reported. The address form follows the
// interface last read: the wired tab's DHCP flag picks the segment, and once the Wi-Fi sheet has
// read its page the form holds the Wi-Fi flag and addresses, written back as the Wi-Fi address.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <arpa/inet.h>
#include <memory>
#include <vector>

#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/video_request_queue.h"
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
using ostrel::settings::xnv::AddressForm;
using ostrel::settings::xnv::XNVSettingView;
namespace lk = ostrel::link;

using xnv_test::kCam;
// The exact text of the restart question the view asks when the zone row differs from the loaded
// one; tests compare the last shown dialog's text to it, so it has to match the view's string byte
// for byte.
const char kZoneQuestion[] = "changing timezone will have the device restart for applying the change.\n are you sure?";

// Parses a dotted quad with inet_pton and returns s_addr as stored, in network byte order, which
// is the form the recorded network.ip, gateway and dns fields are compared in; only well-formed
// literals are passed here.
uint32_t Addr(const char *dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}
QByteArray Bytes4(const char *dotted) {
  const uint32_t a = Addr(dotted);
  return QByteArray(reinterpret_cast<const char *>(&a), 4);
}

// Each case builds its own ShareData, window and settings blocks; replies reach the model only
// through handleDatagram, and the view picks them up only when the test ticks its ManualTicker.
class XnvUpdateTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    // Qt needs the application object before MakeView creates any widget.
    gui_test::App();
    MakeView();
  }
  void TearDown() override {
    // The view holds a reference to *model_, so it goes first; the blocks are then reset so their
    // values do not reach the next test.
    view_.reset();
    model_.reset();
    lk::ResetSettingsBlocks();
    DataFolders::TearDown();
  }
  // A fresh window, model and blocks for the next case of a table.
  void Restart() {
    // Same teardown order as TearDown; the recorded sends, dialogs and scripted answers are
    // cleared so each table case counts its own, and tickers_ is emptied so ticker() at index 0
    // refers to the new view's ticker.
    view_.reset();
    model_.reset();
    tickers_.clear();
    link_.sent.clear();
    dialogs_.shown.clear();
    dialogs_.confirmAnswers.clear();
    dialogs_.credentialAnswers.clear();
    MakeView();
  }
  void MakeView() {
    // Reset before the model and view are built, so both start from empty blocks.
    lk::ResetSettingsBlocks();
    ShareData::Options o;
    // No listener: nothing arrives unless the test calls handleDatagram.
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
    XNVSettingView::Deps d = xnv_test::Deps(link_, *model_, dialogs_, queue_, tickers_);
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam, QStringLiteral("porch"), QStringLiteral("pw")));
    // A zero duration makes page switches finish at once; the other file shows -1 giving back the
    // real 1000 and 250 ms durations.
    view_->setAnimationDurationOverride(0);
    view_->show();
  }
  // The first ticker the view creates, the one that takes replies and counts timeouts; at() throws
  // if the view has made none.
  ManualTicker &ticker() { return *tickers_.at(0); }
  // Header fields 1, 2 and 9, with field 10 added only for a non-zero code, so Head(123, 1, 26) is
  // a refusal with reason 26 while Head(99) is a plain success.
  static model_test::Reply Head(uint8_t type, int code = 0, int reason = 0) {
    model_test::Reply r(type);
    r.U8(1, 6).Text(2, kCam).U8(9, static_cast<uint8_t>(code));
    if (code != 0) r.U8(10, static_cast<uint8_t>(reason));
    return r;
  }
  // Injecting alone changes nothing visible; the view consumes stored replies on a tick, so every
  // answer is followed by exactly one.
  void Answer(const model_test::Reply &r) {
    model_->handleDatagram(r.Bytes());
    ticker().tick();
  }
  void Answer(uint8_t type, int code = 0, int reason = 0) { Answer(Head(type, code, reason)); }

  // The credentials are queued before the switch because the camera page asks for them there and
  // sends 138; 139 completes the login, which sends the information read that 95 answers.
  void Login() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "secret"});
    view_->switchView(XNVSettingView::kCameraPage);
    Answer(139);
    ASSERT_TRUE(view_->cameraCredentials().has_value());
    Answer(95);
  }
  // The admin tab: zone 5 with daylight saving from the second Sunday of March to the first
  // Sunday of November.
  void LoadAdmin() {
    // Checked before the admin tab is read, while the view has no zone to show.
    EXPECT_FALSE(view_->popUpTimeZoom()->isEnabled()) << "no zone to pick before the camera's is known";
    // Tab 3 sends 128; the 129 reply's zone 5 lands on row 4 of the zone list.
    view_->cameraTabs()->setCurrentIndex(3);
    ASSERT_EQ(link_.types().back(), 128);
    model_test::Reply r = Head(129);
    r.Be32(112, 5).Be32(113, 1).Text(114, "3-2-0-11-1-0");
    Answer(r);
    ASSERT_EQ(view_->popUpTimeZoom()->currentIndex(), 4);
    EXPECT_TRUE(view_->popUpTimeZoom()->isEnabled());
  }
  void LoadWired(bool dhcp) {
    const size_t before = link_.sent.size();
    // Setting the index of the tab that is already current emits no change in Qt, so a second load
    // calls tabViewSwitch directly to send the read again.
    if (view_->cameraTabs()->currentIndex() == 1) view_->tabViewSwitch(1);  // read again
    else view_->cameraTabs()->setCurrentIndex(1);
    // Exactly one new request per load, so the 97 below answers it and nothing else.
    ASSERT_EQ(link_.sent.size(), before + 1);
    ASSERT_EQ(link_.types().back(), 96);
    model_test::Reply r = Head(97);
    // The five addresses fill wiredField 0 to 4 in this order: address, mask, gateway, DNS 1 and
    // DNS 2, as the later tests read them back.
    r.Be32(117, dhcp ? 1 : 0)
        .Tlv(118, Bytes4("192.168.1.9"))
        .Tlv(119, Bytes4("255.255.255.0"))
        .Tlv(120, Bytes4("192.168.1.1"))
        .Tlv(121, Bytes4("8.8.8.8"))
        .Tlv(122, Bytes4("8.8.4.4"));
    Answer(r);
  }
  // The schedule tab with two entries, the first of which is then deleted (a changed table).
  void LoadScheduleAndDeleteOne() {
    // Tab 2 sends 120; field 154 is repeated once per schedule entry, two here.
    view_->cameraTabs()->setCurrentIndex(2);
    ASSERT_EQ(link_.types().back(), 120);
    model_test::Reply r = Head(121);
    r.Text(154, "64-1-0-3600-7200").Text(154, "8-4-0-1700000000-1700003600");
    Answer(r);
    auto *list = view_->scheduleSheet()->listView();
    // Row 0 is selected and the delete question answered yes ahead of time; after the delete the
    // table differs from the loaded one, which makes it writable.
    list->selectionModel()->select(view_->scheduleSheet()->rows()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    dialogs_.confirmAnswers.push_back(true);
    view_->scheduleSheet()->deleteEvent();
    ASSERT_TRUE(view_->scheduleSheet()->tableWritable());
  }
  // Everything loaded and changed: a new address, PPPoE on, one entry fewer, zone row 9.
  void LoadAndChangeAll() {
    // The wired read comes last so the address form is the wired one; PPPoE fields 0, 1 and 2 are
    // user, password and its repetition, and row 9 differs from the loaded row 4.
    Login();
    LoadAdmin();
    LoadScheduleAndDeleteOne();
    LoadWired(false);
    view_->wiredField(0)->setText("192.168.1.20");
    view_->pppoeBox()->setChecked(true);
    view_->pppoeField(0)->setText("dsl");
    view_->pppoeField(1)->setText("pppw");
    view_->pppoeField(2)->setText("pppw");
    view_->popUpTimeZoom()->setCurrentIndex(9);
  }
  // How many requests of one message type the fake link has recorded so far.
  size_t Count(int type) const {
    size_t n = 0;
    for (int t : link_.types()) n += t == type;
    return n;
  }
  size_t WritesSent() const { return Count(98) + Count(102) + Count(106) + Count(122) + Count(130); }

  // Declared before model_ and view_, so these outlive the view they are handed to: members are
  // destroyed in reverse order.
  ScriptedDialogs dialogs_;
  FakeSettingsLink link_;
  VideoRequestQueue queue_;
  std::unique_ptr<ShareData> model_;
  std::vector<ManualTicker *> tickers_;
  std::unique_ptr<XNVSettingView> view_;
};

TEST_F(XnvUpdateTest, WritesGoOneAtATimeWithTheZoneLast) {
  LoadAndChangeAll();
  const size_t first = link_.sent.size();
  // The restart question is asked inside the click, so its answer has to be queued before it.
  dialogs_.confirmAnswers.push_back(true);
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(dialogs_.shown.back().text, kZoneQuestion);
  // Each write waits for the answer of the one before it.
  const int order[4] = {98, 106, 122, 130};
  for (int i = 0; i < 4; ++i) {
    // The send count grows by one per answer, so no write goes out before the previous one is
    // answered.
    ASSERT_EQ(link_.sent.size(), first + size_t(i) + 1) << "write " << i;
    EXPECT_EQ(link_.sent.back().messageType, order[i]);
    EXPECT_FALSE(view_->cameraUpdateButton()->isEnabled());
    EXPECT_TRUE(dialogs_.alerts().isEmpty()) << "success comes only after the last write";
    Answer(static_cast<uint8_t>(order[i] + 1));
  }
  EXPECT_EQ(link_.sent.size(), first + 4);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  EXPECT_TRUE(view_->cameraUpdateButton()->isEnabled());

  const FakeSettingsLink::Sent &net = link_.sent[first];
  EXPECT_EQ(net.request.subPage, 1);
  EXPECT_EQ(net.request.user, "admin");
  EXPECT_EQ(net.network.dhcp, 0);
  EXPECT_EQ(net.network.ip, Addr("192.168.1.20"));
  EXPECT_EQ(net.network.dns2, Addr("8.8.4.4"));
  const FakeSettingsLink::Sent &ppp = link_.sent[first + 1];
  // PPPoE is sent as its own write with its own sub-page, separate from the address write.
  EXPECT_EQ(ppp.request.subPage, 3);
  EXPECT_EQ(ppp.network.pppoe_on, 1);
  EXPECT_STREQ(ppp.network.pppoe_user, "dsl");
  const FakeSettingsLink::Sent &table = link_.sent[first + 2];
  EXPECT_EQ(table.request.subPage, 2);
  EXPECT_EQ(table.schedule.schedule_table[3], 1) << "one entry left";
  const FakeSettingsLink::Sent &zone = link_.sent[first + 3];
  EXPECT_EQ(zone.request.subPage, 2);
  // Row 9 is written as zone 10, one above the row, as zone 5 was shown on row 4.
  EXPECT_EQ(zone.admin.time_zone, 10);
  EXPECT_EQ(zone.admin.daylight_saving, 1) << "the loaded flag goes back";
  // The six numbers of the loaded "3-2-0-11-1-0" text, written back unchanged since only the zone
  // row was edited.
  const uint8_t range[6] = {3, 2, 0, 11, 1, 0};
  EXPECT_EQ(std::vector<uint8_t>(zone.admin.dst_range, zone.admin.dst_range + 6),
            std::vector<uint8_t>(range, range + 6));

  // Written is loaded: the same update again has nothing to send.
  view_->cameraUpdateButton()->click();
  EXPECT_EQ(link_.sent.size(), first + 5) << "only the PPPoE form, which is never read, goes again";
  EXPECT_EQ(link_.sent.back().messageType, 106);
}

TEST_F(XnvUpdateTest, AFailingThirdWriteStopsTheChainAndIsReported) {
  // Each case sets how the third write (the schedule table, 122) ends: a refusal with a reason, or
  // no answer at all, and the alert that must result.
  struct Case {
    const char *what;
    int code, reason;
    bool answered;
    const char *shown;
  };
  const Case cases[] = {
      {"reason 26", 1, 26, true, "admin username or password is invalid"},
      {"another reason", 1, 3, true, "update settings failed"},
      {"no answer in 30 ticks", 0, 0, false, "update settings failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    LoadAndChangeAll();
    dialogs_.confirmAnswers.push_back(true);
    view_->cameraUpdateButton()->click();
    // The first two writes succeed, so the third is the one outstanding when the case acts.
    Answer(99);
    Answer(107);
    ASSERT_EQ(link_.types().back(), 122);
    if (c.answered) {
      Answer(Head(123, c.code, c.reason));
    } else {
      // 29 ticks stay within the budget; the next, the 30th since the send, ends the wait and
      // reports the failure.
      ticker().tick(29);
      EXPECT_TRUE(dialogs_.alerts().isEmpty()) << "29 ticks are within the budget";
      ticker().tick();
    }
    EXPECT_EQ(dialogs_.alerts(), QStringList({c.shown}));
    EXPECT_EQ(Count(130), 0u) << "nothing goes after the failure";
    // Forty more ticks give a late zone write every chance to go out; it still must not.
    ticker().tick(40);
    EXPECT_EQ(Count(130), 0u);
    EXPECT_TRUE(view_->cameraUpdateButton()->isEnabled());
    // isVisibleTo asks about the spinner relative to the window, so it holds whether or not the
    // window is on screen.
    EXPECT_FALSE(view_->cameraSpinner()->isVisibleTo(view_.get()));
  }
}

TEST_F(XnvUpdateTest, ACancelledQuestionOrAnUnchangedPageSendsNothing) {
  LoadAndChangeAll();
  const size_t first = link_.sent.size();
  // A no to the restart question ends the update before any write, including those unrelated to
  // the zone.
  dialogs_.confirmAnswers.push_back(false);
  view_->cameraUpdateButton()->click();
  EXPECT_EQ(dialogs_.shown.back().text, kZoneQuestion);
  EXPECT_EQ(link_.sent.size(), first) << "no network, PPPoE or schedule write either";
  EXPECT_TRUE(dialogs_.alerts().isEmpty());

  // Back to what was loaded: nothing to write, and the update says so.
  view_->popUpTimeZoom()->setCurrentIndex(4);
  view_->wiredField(0)->setText("192.168.1.9");
  view_->pppoeBox()->setChecked(false);
  // The camera now holds the one remaining entry, so after this reload the shown table equals the
  // loaded one.
  view_->tabViewSwitch(2);  // reloads the table as the camera has it
  model_test::Reply r = Head(121);
  r.Text(154, "64-1-0-3600-7200");
  Answer(r);
  const size_t reads = link_.sent.size();
  const size_t questions = dialogs_.shown.size();
  view_->cameraUpdateButton()->click();
  EXPECT_EQ(link_.sent.size(), reads);
  // The one new dialog is the success alert below, not the restart question.
  EXPECT_EQ(dialogs_.shown.size(), questions + 1) << "no restart question for the loaded zone";
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
}

TEST_F(XnvUpdateTest, EveryFieldIsCheckedBeforeAnythingGoes) {
  struct Case {
    const char *what;
    std::function<void(XNVSettingView &)> edit;
    const char *shown;
  };
  // Two PPPoE limits are in bytes: eleven U+3042 characters are 33 UTF-8 bytes, over 31 though
  // only 11 characters, and twenty 'p' are 20 bytes, over 19.
  const Case cases[] = {
      {"a zero-padded DNS 2",
       [](XNVSettingView &v) { v.wiredField(4)->setText("8.8.4.04"); }, "invalidDns2"},
      {"a short address", [](XNVSettingView &v) { v.wiredField(0)->setText("1.2.3"); }, "invalidIpAddress"},
      {"an empty PPPoE user", [](XNVSettingView &v) { v.pppoeField(0)->setText(""); }, "username cannot be empty"},
      {"a PPPoE user over 31 bytes",
       [](XNVSettingView &v) { v.pppoeField(0)->setText(QString(11, QChar(0x3042))); }, "username is too long."},
      {"PPPoE passwords that differ",
       [](XNVSettingView &v) { v.pppoeField(2)->setText("other"); }, "password do not match"},
      {"a PPPoE password over 19 bytes",
       [](XNVSettingView &v) {
         v.pppoeField(1)->setText(QString(20, 'p'));
         v.pppoeField(2)->setText(QString(20, 'p'));
       },
       "password is too long."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    LoadAndChangeAll();
    // The edit comes after every field is loaded and changed, so one invalid field has to hold
    // back all the other valid writes.
    c.edit(*view_);
    const size_t first = link_.sent.size();
    dialogs_.confirmAnswers.push_back(true);
    view_->cameraUpdateButton()->click();
    EXPECT_EQ(dialogs_.alerts(), QStringList({c.shown}));
    EXPECT_EQ(link_.sent.size(), first) << "not even the confirmed zone";
    EXPECT_TRUE(view_->cameraUpdateButton()->isEnabled());
  }
}

TEST_F(XnvUpdateTest, TheWiredFlagPicksTheSegmentAndAChosenDhcpIsWrittenAlone) {
  Login();
  // A DHCP wired read checks segment button 0 and disables the address fields; a static read
  // checks button 1 and enables them.
  LoadWired(true);
  EXPECT_EQ(view_->addressForm(), AddressForm::Wired);
  EXPECT_TRUE(view_->segmentGroup()->button(0)->isChecked());
  EXPECT_FALSE(view_->wiredField(0)->isEnabled());
  LoadWired(false);
  EXPECT_TRUE(view_->segmentGroup()->button(1)->isChecked());
  EXPECT_TRUE(view_->wiredField(0)->isEnabled());
  // A typed address the segment then discards is not a change.
  view_->wiredField(0)->setText("10.1.1.1");
  view_->segmentGroup()->button(0)->click();
  const size_t first = link_.sent.size();
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.sent.size(), first + 1);
  EXPECT_EQ(link_.sent.back().messageType, 98);
  EXPECT_EQ(link_.sent.back().network.dhcp, 1);
  Answer(99);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
}

TEST_F(XnvUpdateTest, AStaleAnswerFromBeforeAWriteNeverCompletesIt) {
  Login();
  LoadWired(false);
  view_->wiredField(3)->setText("1.1.1.1");
  // Stored before the write exists, this 99 must not be taken as its answer on the next tick.
  model_->handleDatagram(Head(99).Bytes());  // an answer to nobody, before the write
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.types().back(), 98);
  ticker().tick();
  EXPECT_TRUE(dialogs_.alerts().isEmpty()) << "the stored 99 answers nothing";
  EXPECT_FALSE(view_->cameraUpdateButton()->isEnabled());
  Answer(99);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
}

TEST_F(XnvUpdateTest, ALoginAnswerAndAnInformationAnswerInOneTick) {
  // Both replies are stored before one tick: the 139 completes the login, which only then sends
  // the information read 94.
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "secret"});
  view_->switchView(XNVSettingView::kCameraPage);
  ASSERT_EQ(link_.types().back(), 138);
  model_test::Reply info = Head(95);
  info.Text(157, "PPP");
  model_->handleDatagram(Head(139).Bytes());
  model_->handleDatagram(info.Bytes());
  ticker().tick();
  ASSERT_TRUE(view_->cameraCredentials().has_value()) << "the 139 logs in and loads nothing";
  EXPECT_EQ(link_.types().back(), 94) << "only then the information read";
  // The label shows field 157 of the 95 reply.
  auto *type = view_->findChild<QLabel *>("infoNetworkTypeValue");
  ticker().tick();
  EXPECT_TRUE(type->text().isEmpty()) << "the 95 from before the read is not its answer";
  // The same 95 injected after the 94 read fills the label.
  Answer(info);
  EXPECT_EQ(type->text(), "PPP");
}

// Adds the Wi-Fi sheet's reads on top of the camera page fixture.
class XnvWifiFormTest : public XnvUpdateTest {
 protected:
  // The Wi-Fi sheet's page read (Wi-Fi on, DHCP) and the scan it chains into, which gives the
  // Wi-Fi interface's fixed addresses.
  void OpenWifi() {
    // The sheet's page read is message 100 on sub-page 2; its 101 reply with Wi-Fi on makes the
    // sheet send the scan on sub-page 4.
    view_->findChild<QPushButton *>("wifiSetupBtn")->click();
    ASSERT_EQ(link_.sent.back().messageType, 100);
    ASSERT_EQ(link_.sent.back().request.subPage, 2);
    model_test::Reply page = Head(101);
    page.Be32(90, 1).Be32(125, 1).Tlv(126, Bytes4("10.0.0.7"));
    Answer(page);
    ASSERT_EQ(link_.sent.back().request.subPage, 4) << "Wi-Fi on: a scan follows";
    model_test::Reply scan = Head(101);
    scan.Be32(90, 1).Text(91, "home").Be32(92, 2).Text(161, "home|4|2|0");
    // Field 125 at 0 marks the Wi-Fi interface static; the addresses 126 to 130 fill the form's
    // five fields in order.
    scan.Be32(125, 0)
        .Tlv(126, Bytes4("10.0.0.7"))
        .Tlv(127, Bytes4("255.0.0.0"))
        .Tlv(128, Bytes4("10.0.0.1"))
        .Tlv(129, Bytes4("10.0.0.2"))
        .Tlv(130, Bytes4("10.0.0.3"));
    Answer(scan);
    // The form stays on the Wi-Fi addresses after the sheet closes.
    view_->wifiSheet()->close();
  }
};

TEST_F(XnvWifiFormTest, AfterTheWifiReadTheFormHoldsTheWifiAddressesAndWritesThemBack) {
  Login();
  // The wired read is DHCP, but the later Wi-Fi read replaces both the addresses and the segment.
  LoadWired(true);
  OpenWifi();
  EXPECT_EQ(view_->addressForm(), AddressForm::Wifi);
  EXPECT_EQ(view_->wiredField(0)->text(), "10.0.0.7") << "never the wired address";
  EXPECT_EQ(view_->wiredField(2)->text(), "10.0.0.1");
  EXPECT_TRUE(view_->segmentGroup()->button(1)->isChecked()) << "from wifiDhcp_i, not wiredDhcp_i";

  // Unchanged: nothing goes.
  size_t first = link_.sent.size();
  view_->cameraUpdateButton()->click();
  EXPECT_EQ(link_.sent.size(), first);

  // A changed Wi-Fi address goes as message 102 on sub-page 5, not as the wired 98.
  view_->wiredField(0)->setText("10.0.0.8");
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.sent.size(), first + 1);
  const FakeSettingsLink::Sent &w = link_.sent.back();
  EXPECT_EQ(w.messageType, 102);
  EXPECT_EQ(w.request.subPage, 5);
  EXPECT_EQ(w.network.dhcp, 0);
  EXPECT_EQ(w.network.ip, Addr("10.0.0.8"));
  EXPECT_EQ(w.network.gateway, Addr("10.0.0.1"));
  EXPECT_EQ(w.network.wifi_on, 1) << "as loaded, never the block's leftover zero";
  Answer(103);

  // The user switches Wi-Fi off in the sheet: the next Wi-Fi address write carries that.
  view_->wifiSheet()->enableWifi(false);
  view_->segmentGroup()->button(0)->click();
  first = link_.sent.size();
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.sent.size(), first + 1);
  EXPECT_EQ(link_.sent.back().request.subPage, 5);
  EXPECT_EQ(link_.sent.back().network.dhcp, 1);
  EXPECT_EQ(link_.sent.back().network.wifi_on, 0);
}

TEST_F(XnvWifiFormTest, TheNetworkTabsReadGivesTheFormBackToTheWiredInterface) {
  Login();
  OpenWifi();
  // A wired read after the Wi-Fi one makes the form wired again and loads the wired addresses.
  LoadWired(false);
  EXPECT_EQ(view_->addressForm(), AddressForm::Wired);
  EXPECT_EQ(view_->wiredField(0)->text(), "192.168.1.9");
  view_->wiredField(3)->setText("1.1.1.1");
  const size_t first = link_.sent.size();
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.sent.size(), first + 1);
  EXPECT_EQ(link_.sent.back().messageType, 98);
  EXPECT_EQ(link_.sent.back().network.dns1, Addr("1.1.1.1"));
}

TEST_F(XnvUpdateTest, ATabSwitchDuringTheChainWaitsForItsEnd) {
  LoadAndChangeAll();
  dialogs_.confirmAnswers.push_back(true);
  view_->cameraUpdateButton()->click();
  ASSERT_EQ(link_.types().back(), 98);
  // The information tab's read is queued while a write is outstanding.
  view_->cameraTabs()->setCurrentIndex(0);  // the information read waits
  EXPECT_EQ(link_.types().back(), 98);
  Answer(99);
  // Answering the first write sends the next write, not the queued read.
  EXPECT_EQ(link_.types().back(), 106) << "the chain goes on first";
  Answer(107);
  Answer(123);
  Answer(131);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  EXPECT_EQ(link_.types().back(), 94) << "then the waiting read";
}

}  // namespace
