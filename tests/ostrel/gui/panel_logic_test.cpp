// The settings panel driven by its real logic: login and the page list, page requests, the cancel
// on a click, the reboot, the video and night-mode writes as the engine link gets them, the
// camera-list forms and the stream tab's widgets.
#include <gtest/gtest.h>

#include "ostrel/gui/panel_logic_support.h"

namespace ostrel::panel::testing {
namespace {

using settings::Builder;

// A hidden header gives -1, so both which headers are shown and where they are show up in one
// comparison.
std::vector<double> headerYs(LogicHarness &h) {
  std::vector<double> out;
  for (QWidget *w : h.c().cameraSettingTable) out.push_back(w->isHidden() ? -1 : h.y(w));
  return out;
}

// ---- login

TEST(PanelLogicLogin, EmptyUserGoesOutAsNullAndASuccessLaysTheHeadersOut) {
  LogicHarness h;
  h.login("", "");
  // Only the login went out; laying out the headers sends nothing more.
  ASSERT_EQ(h.link.sent.size(), 1u);
  const auto &r = h.link.sent[0].request;
  EXPECT_EQ(h.link.sent[0].messageType, 138);
  EXPECT_EQ(r.builder, Builder::getPushAlarmSettings);
  EXPECT_EQ(r.user, "null");
  EXPECT_EQ(r.password, "");
  EXPECT_EQ(r.camID, "123456789");
  // The headers stand 40 apart, the height of one field, from 500 down to 380.
  EXPECT_EQ(headerYs(h), (std::vector<double>{500, 460, 420, 380}));
  // The y is copied from the frame itself, so only x, width and height are compared.
  for (QWidget *w : h.c().cameraSettingTable) EXPECT_EQ(specFrame(w), (SpecFrame{30, specFrame(w).y, 200, 40}));
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  EXPECT_FALSE(h.logic->exchangeRunning());
}

// A nullopt answer is a cancelled prompt. No second 138 goes out, and the first login's user and
// password stay in the logic.
TEST(PanelLogicLogin, CancelledPromptSendsNothingAndKeepsTheEarlierCredentials) {
  LogicHarness h;
  h.login("admin", "one");
  h.dialogs.credentialAnswers.push_back(std::nullopt);
  h.panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
  EXPECT_EQ(h.link.sent.size(), 1u);
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
  EXPECT_EQ(h.logic->adminUser(), "admin");
  EXPECT_EQ(h.logic->adminPassword(), "one");
}

// Reason 26 has its own text, and any other reason shows the general failure. A 139 for another
// camera and an 89 reply do not end the wait, so the failure comes only when the budget runs out
// at tick 30.
TEST(PanelLogicLogin, RefusedOrForeignRepliesShowTheirMessagesAndLayNothingOut) {
  struct Case {
    const char *name;
    std::function<void(LogicHarness &)> script;
    int ticks;
    QString alert;
  } cases[] = {
      {"reason 26", [](LogicHarness &h) { h.reply(LogicHarness::For(139, 1).U8(10, 26)); }, 1,
       Key(settings::kAdminInvalid)},
      {"other reason", [](LogicHarness &h) { h.reply(LogicHarness::For(139, 1).U8(10, 3)); }, 1,
       Key(settings::kGetSettingsFailed)},
      {"another camera's 139 and an 89",
       [](LogicHarness &h) {
         h.reply(LogicHarness::For(139, 0, "987654321"));
         h.reply(LogicHarness::For(89));
       },
       30, Key(settings::kGetSettingsFailed)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogicHarness h;
    h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "bad"});
    h.panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
    c.script(h);
    // ticks - 1 silent ticks and then one more pin the alert to exactly tick `ticks`; for the
    // third case, 29 ticks are silent and the 30th alerts.
    h.tick(c.ticks - 1);
    EXPECT_TRUE(h.dialogs.alerts().isEmpty());
    h.tick();
    EXPECT_EQ(h.dialogs.alerts(), QStringList{c.alert});
    for (QWidget *w : h.c().cameraSettingTable) EXPECT_TRUE(w->isHidden());
    // The refused credentials stay for the next requests.
    EXPECT_EQ(h.logic->adminPassword(), "bad");
  }
}

// ---- page list

TEST(PanelLogicPageList, AccordionGroupsPlaceHeadersAndItems) {
  struct Case {
    const char *name;
    int model;
    int32_t features;
    int header;
    std::vector<double> headers;
    std::vector<std::pair<int, double>> items;  // shown items and their y
  } cases[] = {
      {"network", 30, 0, 1, {500, 460, 300, 260}, {{0, 420}, {1, 380}, {2, 340}}},
      {"admin", 30, 0, 3, {500, 460, 420, 380}, {{7, 340}, {8, 300}, {9, 260}}},
      {"schedule, nothing", 30, 0, 2, {500, 460, 420, 300}, {{3, 380}, {6, 340}}},
      {"schedule, NAS and SD", 30, FEATURE_BIT_CLOUD_RECORDING | FEATURE_BIT_SD_CARD, 2, {500, 460, 420, 220},
       {{3, 380}, {10, 340}, {5, 300}, {6, 260}}},
      {"schedule, all three", 30, FEATURE_BIT_CLOUD_RECORDING | FEATURE_BIT_SD_CARD | FEATURE_BIT_SPEAKER, 2,
       {500, 460, 420, 180}, {{3, 380}, {4, 340}, {10, 300}, {5, 260}, {6, 220}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogicHarness h(c.model, c.features);
    h.login();
    h.clickField(h.c().cameraSettingTable[size_t(c.header)]);
    EXPECT_EQ(headerYs(h), c.headers);
    std::vector<std::pair<int, double>> shown;
    // Items 0 to 10 are checked; any hidden item is left out of the comparison.
    for (int i = 0; i < 11; ++i) {
      QWidget *w = h.c().cameraSettingTable2[size_t(i)];
      if (!w->isHidden()) shown.push_back({i, h.y(w)});
    }
    // Sorted by falling y, so the order matches how the cases list items below their header.
    std::sort(shown.begin(), shown.end(), [](auto a, auto b) { return a.second > b.second; });
    EXPECT_EQ(shown, c.items);
    // Only the login is in `sent`: opening a group is local.
    EXPECT_EQ(h.link.sent.size(), 1u) << "a group header sends nothing";
  }
}

TEST(PanelLogicPageList, InformationHeaderClosesEveryGroupAndReads) {
  LogicHarness h;
  h.login();
  // Opens the network group first, so the information click must also close an open group.
  h.clickField(h.c().cameraSettingTable[1]);
  h.clickField(h.c().cameraSettingTable[0]);
  EXPECT_EQ(headerYs(h), (std::vector<double>{500, 460, 420, 380}));
  for (QWidget *w : h.c().cameraSettingTable2) EXPECT_TRUE(w->isHidden());
  ASSERT_EQ(h.link.sent.size(), 2u);
  EXPECT_EQ(h.link.sent[1].messageType, 94);
  EXPECT_EQ(h.logic->replyType(), SETTING_PAGE_INFORMATION);
  EXPECT_FALSE(h.c().progressIndicator->isHidden());
}

// Clicking the header of the group already open, after one of its pages was chosen, only changes
// the buttons: done hides and cancel shows. Headers stay where they were and nothing is sent.
TEST(PanelLogicPageList, OpenGroupHeaderOnlyDecidesOk) {
  LogicHarness h;
  h.login();
  h.clickField(h.c().cameraSettingTable[1]);
  h.clickField(h.c().cameraSettingTable2[0]);  // wired page
  const auto before = headerYs(h);
  h.clickField(h.c().cameraSettingTable[1]);
  EXPECT_TRUE(h.c().doneButton->isHidden());
  EXPECT_FALSE(h.c().cancelButton->isHidden());
  EXPECT_EQ(headerYs(h), before);
  EXPECT_EQ(h.link.sent.size(), 2u);
}

// Every page item: its request as the builder gets it, its title and its buttons.
TEST(PanelLogicPageList, PageItemsSendTheirReads) {
  struct Case {
    int tag;
    Builder builder;
    int subPage;
    int type;
    const char *title;
  } cases[] = {
      {10, Builder::getNetworkSettings, 1, 96, "wired network"},
      {11, Builder::getNetworkSettings, 2, 100, "wifi network"},
      {12, Builder::getNetworkSettings, 3, 104, "advance"},
      {13, Builder::getScheduleSettings, 1, 108, "email alarm"},
      {14, Builder::getScheduleSettings, 5, 146, "speaker alarm"},
      {15, Builder::getScheduleSettings, 3, 116, "SD card"},
      {16, Builder::getScheduleSettings, 2, 120, "scheduling"},
      {17, Builder::getAdminSettings, 2, 128, "date/time"},
      {20, Builder::GetDropBoxSettings, 0, 160, "nas/cloud"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    LogicHarness h;
    h.login("admin", "secret");
    h.clickField(h.c().cameraSettingTable2[size_t(c.tag - 10)]);
    ASSERT_EQ(h.link.sent.size(), 2u);
    const auto &s = h.link.sent[1];
    EXPECT_EQ(s.request.builder, c.builder);
    EXPECT_EQ(s.request.subPage, c.subPage);
    EXPECT_EQ(s.messageType, c.type);
    EXPECT_EQ(s.request.camID, "123456789");
    EXPECT_EQ(s.request.user, "admin");
    EXPECT_EQ(s.request.password, "secret");
    EXPECT_EQ(h.logic->replyType(), c.tag);
    EXPECT_EQ(h.c().cameraSettingTitle->text(), Key(c.title));
    EXPECT_FALSE(h.c().cameraSettingTitle->isHidden());
    EXPECT_TRUE(h.c().doneButton->isHidden());
    EXPECT_FALSE(h.c().cancelButton->isHidden());
    // Only date/time, tag 17, hides the update button.
    EXPECT_EQ(h.c().updateButton->isHidden(), c.tag == 17);
    EXPECT_EQ(specFrame(h.c().updateButton), kUpdateFramePage);
    EXPECT_FALSE(h.c().progressIndicator->isHidden());
    // wiredSettings is true only for the wired page, tag 10.
    EXPECT_EQ(h.logic->wiredSettings(), c.tag == 10);
  }
}

// Item 8 is the upgrade page: it shows its form straight away, sends nothing and shows no spinner.
TEST(PanelLogicPageList, UpgradeShowsItsFormWithoutARequest) {
  LogicHarness h;
  h.login();
  h.clickField(h.c().cameraSettingTable2[8]);
  EXPECT_EQ(h.link.sent.size(), 1u);
  EXPECT_EQ(h.logic->replyType(), SETTING_PAGE_UPGRADE);
  for (QWidget *w : h.c().upgradeItemArray) EXPECT_FALSE(w->isHidden());
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
}

// A click drops the running read: its late answer loads nothing, and the next read has its
// whole budget.
TEST(PanelLogicPageList, AClickCancelsTheReadAndTheNextReadHasItsFullBudget) {
  LogicHarness h;
  h.login();
  h.clickField(h.c().cameraSettingTable2[0]);  // wired, 96
  h.tick(5);
  h.clickField(h.c().cameraSettingTable2[1]);  // Wi-Fi, 100
  // The 97 reply comes after the wired read was dropped, so it must not load or end anything.
  h.reply(LogicHarness::For(97));              // the wired page's late answer
  h.tick(29);
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  EXPECT_TRUE(h.logic->exchangeRunning());
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kGetSettingsFailed)});
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
}

// A page group gets the accepted reply of its own page only.
TEST(PanelLogicPageList, PageGroupLoadsItsPage) {
  struct Group : PageGroup {
    std::vector<std::pair<int, int>> loads;  // page, msgType
    bool ownsPage(int page) const override { return page == 10 || page == 12; }
    void load(int page, const QVariantMap &reply, PageHost &) override {
      loads.push_back({page, reply.value("msgType_i").toInt()});
    }
  };
  LogicHarness h;
  auto g = std::make_shared<Group>();
  h.logic->addPageGroup(g);
  h.login();
  h.clickField(h.c().cameraSettingTable2[0]);
  h.reply(LogicHarness::For(101));  // not the wired page's reply
  // Carries an extra variable, so the load gets a full reply, not just the header.
  h.reply(LogicHarness::For(97).Tlv(119, model_test::Hex("C0 A8 01 02")));
  h.tick();
  ASSERT_EQ(g->loads.size(), 1u);
  EXPECT_EQ(g->loads[0], (std::pair<int, int>{10, 97}));
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
}

// Header 3 opens the admin group, which holds the reboot item 9. A confirmed question sends 132.
// The 133 reply after two ticks does not stop the spinner: it stays through tick 29 and goes at
// tick 30.
TEST(PanelLogicPageList, RebootAsksSendsAndHoldsTheSpinnerToTick30) {
  LogicHarness h;
  h.login();
  h.clickField(h.c().cameraSettingTable[3]);
  h.dialogs.confirmAnswers.push_back(true);
  h.clickField(h.c().cameraSettingTable2[9]);
  ASSERT_EQ(h.link.sent.size(), 2u);
  EXPECT_EQ(h.link.sent[1].messageType, 132);
  EXPECT_EQ(h.logic->replyType(), SETTING_PAGE_REBOOT);
  h.tick(2);
  h.reply(LogicHarness::For(133));
  h.tick(27);
  EXPECT_FALSE(h.c().progressIndicator->isHidden());
  h.tick();
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());

  // Cancelled in the question: nothing goes out.
  h.dialogs.confirmAnswers.push_back(false);
  h.clickField(h.c().cameraSettingTable2[9]);
  EXPECT_EQ(h.link.sent.size(), 2u);
  EXPECT_EQ(h.logic->replyType(), SETTING_PAGE_REBOOT);
}

// ---- video and night-mode writes

// Reads the settings record as the engine link would fill it, on a model-30 camera.
void readVideo(LogicHarness &h, int tab, uint16_t width = 640, uint16_t height = 480) {
  // The tab click starts a wait on the recording link; the record below is filled before that wait
  // is answered.
  h.panel->functionTabClicked(tab);
  ASSERT_FALSE(h.link.waits.empty());
  auto &r = link::gIPCSettings_ipad[link::kSettingsChannel];
  r.model = 30;
  r.setVideoWidth(width);
  r.setVideoHeight(height);
  r.frame_rate = 25;
  r.bandwidth = 3;
  r.brightness = 3;
  r.motion = 134;
  r.microphone = 2;
  // Answers the pending wait with type 12 and result 1, the result every passing read here uses.
  // The tick then loads the record into the tab.
  ASSERT_TRUE(h.link.answer(12, 1));
  h.tick();
}

TEST(PanelLogicVideo, UnchangedWriteOf640x480CarriesTheSizeBigEndian) {
  LogicHarness h;
  readVideo(h, SETTING_TAB_STREAM);
  // Resolution selection 1 is the one shown as 640x480 below.
  EXPECT_EQ(h.logic->videoSelections().resolution, 1);
  auto *res = qobject_cast<ClickableField *>(h.c().streamSettingTable[5]);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->text(), "640x480(VGA)");
  EXPECT_EQ(qobject_cast<ClickableField *>(h.c().streamSettingTable[7])->text(), "25 fps");
  // An empty user field goes out in the write as "null", as the login does.
  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"", "pw"});
  h.press(h.c().updateButton);
  ASSERT_EQ(h.link.sent.size(), 2u);
  const auto &s = h.link.sent[1];
  EXPECT_EQ(s.messageType, 13);
  EXPECT_EQ(s.request.user, "null");
  // 640 = 2*256 + 128 and 480 = 1*256 + 224, so the sizes go out as 0x02 0x80 and 0x01 0xE0.
  EXPECT_EQ(s.video.width_be[0], 0x02);
  EXPECT_EQ(s.video.width_be[1], 0x80);
  EXPECT_EQ(s.video.height_be[0], 0x01);
  EXPECT_EQ(s.video.height_be[1], 0xE0);
  EXPECT_EQ(s.video.frame_rate, 25);
  EXPECT_EQ(s.video.bandwidth, 3);
  EXPECT_EQ(s.video.brightness, 3);
  EXPECT_EQ(s.video.motion, 134);
  EXPECT_EQ(s.video.microphone, 2);
  // The write reports five ticks after its result.
  ASSERT_TRUE(h.link.answer(14, 1));
  h.tick(4);
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kUpdateSettingsSuccess)});
}

TEST(PanelLogicVideo, ChosenRowsAreWrittenAndWrongAdminHasItsText) {
  LogicHarness h;
  readVideo(h, SETTING_TAB_STREAM);
  // Opens the frame-rate list with the current "25 fps" as the selected text.
  h.clickField(h.c().streamSettingTable[7]);  // frame rate
  EXPECT_FALSE(h.c().optionScrollView->isHidden());
  EXPECT_EQ(h.logic->selectedTextString(), "25 fps");
  // Row 7 reads "20 fps"; done writes it into the field and closes the list.
  h.logic->chooseRow(LIST_OPTION, 7);
  h.press(h.c().doneButton);
  EXPECT_EQ(qobject_cast<ClickableField *>(h.c().streamSettingTable[7])->text(), "20 fps");
  EXPECT_TRUE(h.c().optionScrollView->isHidden());
  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "x"});
  h.press(h.c().updateButton);
  ASSERT_EQ(h.link.sent.size(), 2u);
  EXPECT_EQ(h.link.sent[1].video.frame_rate, 20);
  // The wrong-administrator result gives the administrator text after the same five ticks as a
  // success.
  ASSERT_TRUE(h.link.answer(14, settings::kVideoResultWrongAdmin));
  h.tick(5);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kAdminInvalid)});
}

TEST(PanelLogicVideo, FailedReadShowsGetSettingsFailed) {
  LogicHarness h;
  h.panel->functionTabClicked(SETTING_TAB_VIDEO);
  // A read that times out is sent once more; only a second time-out gives the alert and hides the
  // spinner.
  ASSERT_TRUE(h.link.timeOut());
  h.tick();
  ASSERT_TRUE(h.link.timeOut());  // the one retry
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kGetSettingsFailed)});
  EXPECT_TRUE(h.c().progressIndicator->isHidden());
}

// A refused read of the stream or video tab goes out once more, unless the engine refused the ID
// itself: that answer would only come again, so the tab says why at the first tick after it.
TEST(PanelLogicVideo, ARefusedReadIsAskedAgainUnlessTheIdIsUnusable) {
  struct Case {
    int tab;
    int result;
    int sends;
    std::string_view key;
  };
  const Case cases[] = {
      {SETTING_TAB_STREAM, -15, 2, settings::kGetSettingsFailed},
      {SETTING_TAB_STREAM, settings::kVideoResultCameraIdInvalid, 1, settings::kCameraIdNotValid},
      {SETTING_TAB_VIDEO, -15, 2, settings::kGetSettingsFailed},
      {SETTING_TAB_VIDEO, settings::kVideoResultCameraIdInvalid, 1, settings::kCameraIdNotValid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.tab) + " " + std::to_string(c.result));
    LogicHarness h;
    h.panel->functionTabClicked(c.tab);
    // Each round answers one pending read. Result -15 gets a second send, while the invalid-ID
    // result stops after the first, so `sent` ends at 2 or 1.
    for (int i = 0; i < c.sends; ++i) {
      EXPECT_TRUE(h.dialogs.alerts().isEmpty());
      ASSERT_TRUE(h.link.answer(12, c.result));
      h.tick();
    }
    EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(c.key)});
    EXPECT_EQ(h.link.sent.size(), size_t(c.sends));
    // No wait is left pending after the alert.
    EXPECT_TRUE(h.link.waits.empty());
    EXPECT_TRUE(h.c().progressIndicator->isHidden());
  }
}

// Model 13 shows the night-mode row and model 30 hides it. Row 3 then moves up by one row, from
// 380 to 420.
TEST(PanelLogicVideo, VideoTabHidesNightModeSectionWithoutSupport) {
  for (int model : {13, 30}) {
    SCOPED_TRACE(model);
    LogicHarness h(model);
    readVideo(h, SETTING_TAB_VIDEO);
    const bool night = model == 13;
    EXPECT_EQ(h.c().videoSettingTable[2]->isHidden(), !night);
    EXPECT_EQ(h.y(h.c().videoSettingTable[3]), night ? 380 : 420);
  }
}

// The night-mode write after an advance-page read: 41 with its block, and its success without
// the reboot note.
TEST(PanelLogicNightMode, ReadWriteAndItsOwnSuccess) {
  LogicHarness h(13);
  h.login();
  h.clickField(h.c().cameraSettingTable2[2]);  // advance, 104
  h.reply(LogicHarness::For(105));
  h.tick();
  ASSERT_EQ(h.logic->replyType(), SETTING_PAGE_ADVANCE);

  readVideo(h, SETTING_TAB_VIDEO);
  h.clickField(h.c().videoSettingTable[2]);
  ASSERT_EQ(h.link.sent.back().messageType, 39);
  // The night-mode read goes out with an empty user, not the "null" the login and video writes
  // use.
  EXPECT_EQ(h.link.sent.back().request.user, "");
  // Variable 55 = 22 becomes the begin hour shown below. The write block later repeats these
  // values except the end minute changed here.
  h.reply(model_test::Reply(40).U8(1, 6).U8(9, 0).U8(54, 1).U8(55, 22).U8(56, 30).U8(57, 6).U8(58, 5).U8(59, 0)
              .U8(60, 1).U8(84, 1).U8(85, 2));
  h.tick();
  EXPECT_FALSE(h.c().currentStatusText->isHidden());
  EXPECT_FALSE(h.c().comboBox_beginHour->isHidden());
  EXPECT_EQ(h.c().comboBox_beginHour->currentIndex(), 22);
  // The one change: end minute 5 becomes 45, slot 4 of the written block.
  h.logic->comboBoxSelectionIsChanging(COMBO_END_MINUTE, 45);

  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw2"});
  h.press(h.c().updateButton);
  const auto &s = h.link.sent.back();
  ASSERT_EQ(s.messageType, 41);
  EXPECT_EQ(s.request.password, "pw2");
  // Slots follow the reply's order: 1, 22, 30, 6, then 45 instead of 5, 0, the skipped slot 6,
  // then 1 and 2.
  const uint8_t expect[9] = {1, 22, 30, 6, 45, 0, 0, 1, 2};
  for (int i = 0; i < 9; ++i) {
    if (i == 6) continue;  // the camera's current state, never written
    EXPECT_EQ(s.nightMode[i], expect[i]) << i;
  }
  h.reply(LogicHarness::For(42));
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kUpdateSettingsSuccess)});
}

// A lamp count the list lacks (seven lamps) shows as itself and goes back unchanged. Whether it can
// be chosen is the camera's word, whatever its model.
TEST(PanelLogicNightMode, LampCountTheListLacksShowsAsItselfAndGoesBack) {
  LogicHarness h(13);
  readVideo(h, SETTING_TAB_VIDEO);
  link::gIPCSettings_ipad[link::kSettingsChannel].model = 110;  // a model the lamp count is not known of
  h.clickField(h.c().videoSettingTable[2]);
  h.reply(model_test::Reply(40).U8(1, 6).U8(9, 0).U8(54, 1).U8(55, 22).U8(56, 30).U8(57, 6).U8(58, 5).U8(59, 0)
              .U8(60, 1).U8(84, 1).U8(85, 7));
  h.tick();
  EXPECT_TRUE(h.c().comboBox_LedNumber->isEnabled());
  EXPECT_EQ(h.c().comboBox_LedNumber->currentText(), QStringLiteral("7"));
  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  h.press(h.c().updateButton);
  ASSERT_EQ(h.link.sent.back().messageType, 41);
  EXPECT_EQ(h.link.sent.back().nightMode[8], 7);
  EXPECT_EQ(h.link.sent.back().nightMode[7], 1);
}

// The night-mode read has a 15-tick budget: tick 14 is silent and tick 15 alerts.
TEST(PanelLogicNightMode, NoReplyEndsAfter15Ticks) {
  LogicHarness h(13);
  readVideo(h, SETTING_TAB_VIDEO);
  h.clickField(h.c().videoSettingTable[2]);
  h.tick(14);
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  h.tick();
  // The text is compared raw, not through Key, since Key returns its argument unchanged.
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"get night mode settings failed"});
}

// A refused night-mode read says so in its own words whatever the camera's reason, a wrong
// administrator too; an ID the engine cannot use in the words a play of it shows.
TEST(PanelLogicNightMode, ARefusalShowsItsOwnTextUnlessTheIdIsUnusable) {
  struct Case {
    int reason;
    std::string_view key;
  };
  const Case cases[] = {{26, settings::kGetNightModeFailed},
                        {3, settings::kGetNightModeFailed},
                        {settings::kReasonCameraIdInvalid, settings::kCameraIdNotValid}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    LogicHarness h(13);
    readVideo(h, SETTING_TAB_VIDEO);
    h.clickField(h.c().videoSettingTable[2]);
    ASSERT_EQ(h.link.sent.back().messageType, 39);
    h.reply(model_test::Reply(40).U8(1, 6).U8(9, 1).U8(10, uint8_t(c.reason)));
    h.tick();
    EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(c.key)});
    EXPECT_TRUE(h.c().comboBox_beginHour->isHidden());
  }
}

// The temperature tab's own poll words a refusal as every other read does.
TEST(PanelLogicTemperature, ARefusalSaysWhyWhereItCan) {
  struct Case {
    int reason;
    std::string_view key;
  };
  const Case cases[] = {{26, settings::kAdminInvalid},
                        {3, settings::kGetSettingsFailed},
                        {settings::kReasonCameraIdInvalid, settings::kCameraIdNotValid}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    LogicHarness h;
    h.panel->functionTabClicked(SETTING_TAB_TEMPERATURE_CHART);
    h.reply(LogicHarness::For(159, 1).U8(10, uint8_t(c.reason)));
    h.tick();
    EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(c.key)});
    EXPECT_FALSE(h.ticker().active());
  }
}

// ---- stream tab widgets

TEST(PanelLogicStream, AutoBoxMovesTheMicrophoneRow) {
  LogicHarness h;
  readVideo(h, SETTING_TAB_STREAM);
  EXPECT_EQ(h.y(h.c().microphoneCheckButton), 340);
  h.c().autoCheckButton->setChecked(true);
  // Called by hand: setChecked does not go through the logic's handler.
  h.logic->checkButtonClicked(h.c().autoCheckButton);
  EXPECT_EQ(specFrame(h.c().microphoneCheckButton), (SpecFrame{170, 420, 90, 40}));
  EXPECT_EQ(specFrame(h.c().streamSettingTable[8]), (SpecFrame{30, 420, 200, 40}));
  EXPECT_EQ(specFrame(h.c().streamSettingTable[9]), (SpecFrame{110, 420, 90, 40}));
  for (int i = 4; i <= 7; ++i) EXPECT_TRUE(h.c().streamSettingTable[size_t(i)]->isHidden()) << i;
  h.c().autoCheckButton->setChecked(false);
  h.logic->checkButtonClicked(h.c().autoCheckButton);
  EXPECT_EQ(h.y(h.c().microphoneCheckButton), 340);
  for (int i = 4; i <= 7; ++i) EXPECT_FALSE(h.c().streamSettingTable[size_t(i)]->isHidden()) << i;
}

// Eight rows of 38: the frame starts at 492 - 38*7 = 226 and is 38*8 + 19.5 = 323.5 tall. Cancel
// closes it with bandwidth still 3.
TEST(PanelLogicStream, OptionListFrameAndOkWithoutAChoice) {
  LogicHarness h;
  readVideo(h, SETTING_TAB_STREAM);
  h.clickField(h.c().streamSettingTable[1]);  // bandwidth: eight rows on model 30
  EXPECT_EQ(specFrame(h.c().optionScrollView), (SpecFrame{275, 492 - 38 * 7, 430, 38 * 8 + 19.5}));
  EXPECT_EQ(h.logic->optionDataArray().size(), 8);
  h.press(h.c().cancelButton);
  EXPECT_TRUE(h.c().optionScrollView->isHidden());
  EXPECT_EQ(h.logic->videoSelections().bandwidth, 3);
}

// A translation that gives several rows one text: "ok" takes the last row with the chosen text.
TEST(PanelLogicStream, OkTakesTheLastEqualRow) {
  auto lookup = [](std::string_view k) {
    const QString key = Key(k);
    return key == "10(Bright)" || key == "5(Medium)" || key == "1(Dark)" ? QStringLiteral("same") : key;
  };
  LogicHarness h(30, 0, nullptr, lookup);
  readVideo(h, SETTING_TAB_VIDEO);
  h.clickField(h.c().videoSettingTable[0]);
  h.clickField(h.c().videoItemArray[3]);  // brightness
  EXPECT_EQ(h.logic->optionDataArray().count("same"), 3);
  h.logic->chooseRow(LIST_OPTION, 0);
  h.press(h.c().doneButton);
  EXPECT_EQ(h.logic->videoSelections().brightness, 9);
  EXPECT_FALSE(h.c().videoItemArray[3]->isHidden());
  EXPECT_TRUE(h.c().optionScrollView->isHidden());
}

// ---- camera-list forms

void fillForm(LogicHarness &h, const QString &name, const QString &id, const QString &pw) {
  qobject_cast<QLineEdit *>(h.c().idPasswordTable[1])->setText(name);
  qobject_cast<QLineEdit *>(h.c().idPasswordTable[3])->setText(id);
  qobject_cast<QLineEdit *>(h.c().idPasswordTable[5])->setText(pw);
}

// Each case fills the form and presses done once. The alerts and the delegate calls, in order,
// must match exactly; an empty call list means nothing reached the camera list.
TEST(PanelLogicForms, CameraFormTable) {
  struct Case {
    const char *name;
    int tab;
    QString camName, id, pw;
    QString owner;
    QStringList alerts;
    std::vector<std::string> calls;
  } cases[] = {
      {"empty name", SETTING_TAB_ADD_CAMERA, "", "12345678", "", {}, {"camera Name cannot be empty"}, {}},
      // Fewer digits are the ID with its leading zeros left out: it goes out padded to nine.
      {"short ID", SETTING_TAB_ADD_CAMERA, "a", "12045178", "p", {}, {},
       {"shouldAllowAddingCamera 012045178", "cameraInfoUpdated a 012045178 p add -", "handleShowSetting"}},
      {"no ID", SETTING_TAB_ADD_CAMERA, "a", "", "p", {}, {"camID must be 9 digits"}, {}},
      {"empty password", SETTING_TAB_ADD_CAMERA, "a", "123045256", "", {}, {"password cannot be empty"}, {}},
      // Nine digits the engine cannot put on the wire: a group above 256, or 000 (padded from a
      // short ID too). Neither is added nor edited in.
      {"unusable ID", SETTING_TAB_ADD_CAMERA, "a", "999888777", "p", {}, {"camera ID not valid"}, {}},
      {"unusable short ID", SETTING_TAB_ADD_CAMERA, "a", "45256", "p", {}, {"camera ID not valid"}, {}},
      {"unusable ID edited in", SETTING_TAB_ID_PASSWORD, "Front door", "123045257", "new", {},
       {"camera ID not valid"}, {}},
      {"taken ID", SETTING_TAB_ADD_CAMERA, "a", "123045256", "p", "Garage",
       {"this ID is already in the camera list.\n(Garage)"}, {"shouldAllowAddingCamera 123045256"}},
      {"new camera", SETTING_TAB_ADD_CAMERA, "a", "123045256", "p", {}, {},
       {"shouldAllowAddingCamera 123045256", "cameraInfoUpdated a 123045256 p add -", "handleShowSetting"}},
      {"ID/Password unchanged", SETTING_TAB_ID_PASSWORD, "Front door", "123045256", "new", {}, {},
       {"shouldAllowUpdateCamera 123045256", "cameraInfoUpdated Front door 123045256 new edit node",
        "handleChangePasswordFromSetting Front door 123045256 new", "handleShowSetting"}},
      {"LAN result", SETTING_TAB_LOCAL_SEARCH, "cam", "111222333", "p", {}, {"addSuccess"},
       {"shouldAllowAddingCamera 111222333", "addNewItemToCameraList cam 111222333 p"}},
      {"LAN result, taken", SETTING_TAB_LOCAL_SEARCH, "cam", "111222333", "p", "Old",
       {"this ID is already in the camera list.\n(Old)"}, {"shouldAllowAddingCamera 111222333"}},
      {"new folder", SETTING_TAB_ADD_FOLDER, "", "", "", {}, {"folder name cannot be empty"}, {}},
      {"rename folder", SETTING_TAB_RENAME_FOLDER, "Yard", "", "", {}, {},
       {"OneFieldInputWithNewString Yard 5", "handleShowSetting"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogicHarness h;
    h.list.owner = c.owner;
    // A LAN result takes its name and ID from the node and leaves the password field empty, with
    // done tagged as the local-search tab.
    if (c.tab == SETTING_TAB_LOCAL_SEARCH) {
      h.node->name_ = c.camName;
      h.node->camID_ = c.id;
      h.logic->getLocalSearchItemValue();
      EXPECT_EQ(panelTag(h.c().doneButton), SETTING_TAB_LOCAL_SEARCH);
      EXPECT_EQ(qobject_cast<QLineEdit *>(h.c().idPasswordTable[5])->text(), "");
    } else {
      h.panel->functionTabClicked(c.tab);
    }
    fillForm(h, c.camName, c.id, c.pw);
    h.press(h.c().doneButton);
    EXPECT_EQ(h.dialogs.alerts(), c.alerts);
    EXPECT_EQ(h.list.calls, c.calls);
    // An accepted edit must refer to the harness node itself.
    if (c.tab == SETTING_TAB_ID_PASSWORD && !c.calls.empty()) {
      EXPECT_EQ(h.list.lastNode, h.node.get());
    }
    // Only the accepted LAN result closes the form: every button and field is hidden.
    if (std::string(c.name) == "LAN result") {
      for (auto *b : h.c().btnArray) EXPECT_TRUE(b->isHidden());
      for (auto *w : h.c().idPasswordTable) EXPECT_TRUE(w->isHidden());
    }
  }
}

// On the add tab, the debug ID flips the jitter bit each time done is pressed, on and then off
// again, and adds no camera.
TEST(PanelLogicForms, DebugCodeTogglesTheJitterBitAndAddsNoCamera) {
  LogicHarness h;
  h.logLevel = 0x8210F;
  h.panel->functionTabClicked(SETTING_TAB_ADD_CAMERA);
  fillForm(h, "1.2.3.4:5000", kDebugCamID, "p");
  h.press(h.c().doneButton);
  EXPECT_EQ(h.logLevel, 0x8210Fu | kJitterLogBit);
  EXPECT_TRUE(h.list.calls.empty());
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  h.press(h.c().doneButton);
  EXPECT_EQ(h.logLevel, 0x8210Fu);
  EXPECT_TRUE(h.list.calls.empty());
  // On the ID/Password tab the code is taken as a camera ID, and refused as one: group 416 has no
  // byte on the wire.
  h.panel->functionTabClicked(SETTING_TAB_ID_PASSWORD);
  fillForm(h, "x", kDebugCamID, "p");
  h.press(h.c().doneButton);
  EXPECT_EQ(h.logLevel, 0x8210Fu);
  EXPECT_TRUE(h.list.calls.empty());
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"camera ID not valid"});
}

TEST(PanelLogicForms, CancelOnFormTabsHidesThePanel) {
  // Cancel on each of these tabs only hands control back to the list, with one handleShowSetting
  // call.
  for (int tab : {0, 1, 2, 7}) {
    LogicHarness h;
    h.panel->functionTabClicked(tab);
    h.press(h.c().cancelButton);
    EXPECT_EQ(h.list.calls, std::vector<std::string>{"handleShowSetting"}) << tab;
  }
}

}  // namespace
}  // namespace ostrel::panel::testing
