// Page hiding, the tab bar, tab switching, the capability and temperature flags, the one poll and
// the schedule editor on real widgets.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ostrel/gui/panel_support.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_tag.h"

namespace ostrel::panel::testing {
namespace {

using Group = std::pair<std::string, std::vector<QWidget *>>;

// Every control a page or tab may hide, by the name the description uses.
std::vector<Group> groups(SettingPanel &p) {
  // Rebuilt on every call so the collections are read as they stand at that moment.
  PanelControls &c = p.controls();
  // Copies one panel collection into a plain vector so every group has the same shape.
  auto all = [&](Collection col) {
    auto s = p.collection(col);
    return std::vector<QWidget *>(s.begin(), s.end());
  };
  std::vector<QWidget *> weekBoxes(c.weekDayBoxes.begin(), c.weekDayBoxes.end());
  return {
      {"cancelButton", {c.cancelButton}}, {"updateButton", {c.updateButton}}, {"doneButton", {c.doneButton}},
      {"cameraSettingTitle", {c.cameraSettingTitle}}, {"wiredState", {c.wiredStateSegmentedControl}},
      {"wired", all(Collection::wiredNetworkItemArray)}, {"wifi", all(Collection::wifiNetworkItemArray)},
      {"wifiCheck", {c.wifiCheckButton}}, {"wifiSecurity", all(Collection::wifiSecurityArray)},
      {"wifiList", {c.wifiListScrollView}}, {"additional", {c.additionalScrollView}},
      {"advance", all(Collection::advanceItemArray)}, {"pppoe", {c.pppoeCheckButton}},
      {"email", all(Collection::emailAlarmItemArray)}, {"recipient", all(Collection::recipientItemArray)},
      {"smtp", all(Collection::SMTPItemArray)},
      {"emailBoxes", {c.emailTriggerCheckButton, c.emailAlarmMotionCheckButton, c.emailAlarmPirCheckButton,
                      c.emailAlarmScheduleCheckButton, c.sendEmailCheckButton, c.useDefaultStmpSeverCheckButton}},
      {"speaker", all(Collection::speakerAlarmItemArray)},
      {"speakerBoxes", {c.speakerAlarmMotionCheckButton, c.speakerAlarmPirCheckButton, c.speakerAlarmScheduleCheckButton,
                        c.speakerAlarmTriggerCheckButton, c.speakerAlarmTestButton}},
      {"option", {c.optionScrollView}}, {"sd", all(Collection::sdCardItemArray)},
      {"sdBoxes", {c.recordTriggerCheckButton, c.alwaysRecordingCheckButton, c.scheduleRecordingCheckButton,
                   c.circlarRecordingCheckButton, c.stopRecordingCheckButton}},
      {"scheduling", {c.schedulingScrollView, c.timeperiodButton, c.datePicker, c.startTimeText, c.endTimeText}},
      {"weekdays", all(Collection::scheduleWeekDayItemArray)}, {"weekdayBoxes", weekBoxes},
      {"dateTime", all(Collection::dateTimeItemArray)}, {"timeZone", all(Collection::timeZoneItemArray)},
      {"dateBoxes", {c.daylightSavingTimeCheckButton, c.comboBox_TimeZone, c.comboBox_DaylightTimeMonth,
                     c.comboBox_DaylightTimeWeek, c.comboBox_DaylightTimeDay}},
      {"upgrade", all(Collection::upgradeItemArray)}, {"nas", {c.nas_cloudStorageScrollView}},
      {"chart", {c.hostingView, c.celsiusAndFahrenheitSwitchButton, c.dateStateSegmentedControl}},
      {"information", all(Collection::informationItemArray)}, {"pageList", all(Collection::cameraSettingTable2)},
  };
}

// Each hide code must start from an all-shown panel. Otherwise a widget hidden by the previous
// code would pass an "is hidden" check by accident.
void showAll(SettingPanel &p) {
  for (auto &[name, ws] : groups(p))
    for (QWidget *w : ws) w->show();
}

// For each listed code the rule runs both ways: every widget in a named group is hidden, and every
// widget outside those groups stays shown. Hiding must not move the page list or call into the
// logic.
TEST(PanelHide, EachCodeHidesExactlyItsSet) {
  // Every code hides these four groups, including -1 and codes such as 9, 19 or 51 that hide
  // nothing else.
  const std::set<std::string> generic = {"cancelButton", "updateButton", "doneButton", "cameraSettingTitle"};
  // Adds the generic groups to a code's own set; for example with({"upgrade"}) gives five names.
  auto with = [&](std::set<std::string> s) {
    s.insert(generic.begin(), generic.end());
    return s;
  };
  const std::set<std::string> network = with({"wiredState", "wired", "wifi", "wifiCheck", "wifiSecurity", "wifiList", "additional"});
  // Codes 10 and 11 hide the same network groups. Code 16 also hides "option" and "additional"
  // along with the scheduling groups.
  const std::map<int, std::set<std::string>> expected = {
      {-1, generic}, {0, generic}, {1, generic}, {9, generic}, {10, network}, {11, network},
      {12, with({"advance", "pppoe"})}, {13, with({"email", "recipient", "smtp", "emailBoxes"})},
      {14, with({"speaker", "speakerBoxes", "option"})}, {15, with({"sd", "sdBoxes"})},
      {16, with({"option", "additional", "scheduling", "weekdays", "weekdayBoxes"})},
      {17, with({"dateTime", "timeZone", "dateBoxes"})}, {18, with({"upgrade"})}, {19, generic},
      {20, with({"nas"})}, {21, generic}, {49, generic}, {50, with({"chart"})}, {51, generic},
  };
  PanelHarness h;
  for (const auto &[code, hiddenSet] : expected) {
    showAll(*h.panel);
    // The frame of page-list item 4 is taken before hiding and compared afterwards.
    const SpecFrame itemFrame = specFrame(h.c().cameraSettingTable2[4]);
    h.panel->hideUIComponent(code);
    for (auto &[name, ws] : groups(*h.panel)) {
      for (QWidget *w : ws) EXPECT_EQ(w->isHidden(), hiddenSet.count(name) == 1) << "code " << code << " " << name;
    }
    EXPECT_EQ(specFrame(h.c().cameraSettingTable2[4]), itemFrame);
  }
  // No hide code reaches the logic, across all the codes above.
  EXPECT_TRUE(h.logic.calls.empty());
}

// Code 16 clears the selection of both outline views and calls no handler.
TEST(PanelHide, SchedulingCodeDeselectsBothListsWithoutAHandler) {
  PanelHarness h;
  QStringListModel a({"x", "y"}), b({"p"});
  h.c().optionOutlineView->setModel(&a);
  h.c().additionalOutlineView->setModel(&b);
  h.c().optionOutlineView->setCurrentIndex(a.index(1));
  h.c().additionalOutlineView->setCurrentIndex(b.index(0));
  // The option view is already hidden, yet the selection is still cleared.
  h.c().optionScrollView->hide();
  h.panel->hideUIComponent(16);
  EXPECT_FALSE(h.c().optionOutlineView->selectionModel()->hasSelection());
  EXPECT_FALSE(h.c().additionalOutlineView->selectionModel()->hasSelection());
  EXPECT_TRUE(h.logic.calls.empty());
}

// Tab 3 is the only checked button and sets the title. Tag 8 unchecks every button but leaves the
// title as tab 3 set it.
TEST(PanelTabBar, StateBackgroundAndOutOfRange) {
  PanelHarness h;
  h.panel->updateTabButtonState(3);
  for (int i = 0; i < kTabCount; ++i) EXPECT_EQ(h.c().btnArray[size_t(i)]->isChecked(), i == 3);
  EXPECT_EQ(h.c().tabTitle->text(), Decorated("stream setting"));
  h.panel->updateTabButtonState(8);
  for (PanelButton *b : h.c().btnArray) EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(h.c().tabTitle->text(), Decorated("stream setting"));
  // Background values 0 and 4 keep the starting value 1 and trigger no redraw. Value 3 is stored
  // and redraws exactly once.
  const int redraws = h.panel->redrawCount();
  h.panel->setBackgroundImage(0);
  h.panel->setBackgroundImage(4);
  EXPECT_EQ(h.panel->redrawCount(), redraws);
  EXPECT_EQ(h.panel->state().backgroundImage, 1);
  h.panel->setBackgroundImage(3);
  EXPECT_EQ(h.panel->redrawCount(), redraws + 1);
  EXPECT_EQ(h.panel->state().backgroundImage, 3);
}

// Returns the indices of buttons that are not hidden, in ascending order.
std::vector<int> visibleTabs(PanelHarness &h) {
  std::vector<int> out;
  for (int i = 0; i < kTabCount; ++i)
    if (!h.c().btnArray[size_t(i)]->isHidden()) out.push_back(i);
  return out;
}
// Returns -1 when no button is checked and -2 when more than one is; for example, checked 2 and 5
// give 2 and then -2.
int selectedTab(PanelHarness &h) {
  int sel = -1;
  for (int i = 0; i < kTabCount; ++i)
    if (h.c().btnArray[size_t(i)]->isChecked()) sel = sel == -1 ? i : -2;
  return sel;
}

// The kind decides which tabs show, which one is selected and whether the add-camera state is
// cleared (kind 0) or set (kinds 1 and 2). Every kind puts cancel at x 20 and done at x 655.
TEST(PanelTabs, ShowTabButtonByKind) {
  struct Case {
    int kind;
    std::vector<int> tabs;
    int selected;
    bool addCamera;
  } cases[] = {
      {0, {2, 3, 4, 5}, 2, false},  // the temperature tab follows the camera's flag (clear here)
      {1, {0, 1, 7}, 1, true},
      {2, {0, 1}, 1, true},
  };
  for (const Case &c : cases) {
    PanelHarness h;
    h.camera();
    // Starting from the opposite value proves that showTabButton actually wrote the flag.
    h.addCameraState = !c.addCamera;
    h.panel->showTabButton(c.kind);
    EXPECT_EQ(visibleTabs(h), c.tabs) << c.kind;
    EXPECT_EQ(selectedTab(h), c.selected) << c.kind;
    EXPECT_EQ(h.addCameraState, c.addCamera) << c.kind;
    EXPECT_EQ(specFrame(h.c().cancelButton), (SpecFrame{20, 570, 55, 34}));
    EXPECT_EQ(specFrame(h.c().doneButton), (SpecFrame{655, 570, 55, 34}));
  }
  // Kinds 4, 3 and -1, applied to a panel already showing camera tabs, hide all tabs, the ID rows
  // and the three buttons. They also clear the title and move cancel back to x 20, but leave
  // addCameraState alone.
  for (int kind : {4, 3, -1}) {
    PanelHarness h;
    h.camera();
    h.panel->showTabButton(0);
    h.addCameraState = true;
    for (QWidget *w : h.c().idPasswordTable) w->show();
    // Moving cancel to x 260 first makes the reset to x 20 observable.
    setSpecFrame(h.c().cancelButton, {260, 570, 55, 34});
    h.panel->showTabButton(kind);
    EXPECT_TRUE(visibleTabs(h).empty()) << kind;
    EXPECT_EQ(h.c().tabTitle->text(), "");
    for (QWidget *w : h.c().idPasswordTable) EXPECT_TRUE(w->isHidden());
    for (QWidget *b : {(QWidget *)h.c().cancelButton, (QWidget *)h.c().doneButton, (QWidget *)h.c().updateButton})
      EXPECT_TRUE(b->isHidden());
    EXPECT_EQ(specFrame(h.c().cancelButton), (SpecFrame{20, 570, 55, 34}));
    EXPECT_TRUE(h.addCameraState) << "left as it was";
  }
  // Without a node the panel offers nothing.
  PanelHarness h;
  // No setNodeData was called, so even kind 0 shows no tab.
  h.panel->showTabButton(0);
  EXPECT_TRUE(visibleTabs(h).empty());
}

TEST(PanelTabBar, LeftAlignedStripWhereHiddenTabsTakeNoRoom) {
  PanelHarness h;
  h.camera();
  h.panel->showTabButton(SETTING_TABS_CAMERA);
  // Lets the pending layout run so the geometries below are final.
  QApplication::processEvents();
  QWidget *strip = h.c().btnArray[0]->parentWidget();
  // The strip's frame at y 620 with height 34 in the 664-high panel gives Qt y 10. Tabs 0 and 1
  // are hidden and take no width, so tab 2 starts at x 0 and tab 3 follows it directly.
  EXPECT_EQ(specFrame(strip), (SpecFrame{5, 620, 715, 34}));
  EXPECT_EQ(strip->geometry(), QRect(5, 664 - 620 - 34, 715, 34));
  EXPECT_EQ(h.c().btnArray[2]->x(), 0);
  EXPECT_EQ(h.c().btnArray[3]->x(), h.c().btnArray[2]->width());
  // The selected tab draws the selected image with its title in white.
  const QImage img = h.c().btnArray[2]->grab().toImage();
  bool white = false, image = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      white |= img.pixelColor(x, y) == QColor(Qt::white);
      image |= img.pixelColor(x, y) == QColor(10, 20, 200);
    }
  EXPECT_TRUE(white);
  EXPECT_TRUE(image);
}

// Make every control a tab may touch visible, with a poll running and the spinner on.
void dirty(PanelHarness &h) {
  // Shows everything any tab might hide, starts a poll with an empty callback and animates the
  // spinner. Each tab must then hide or stop whatever it does not own.
  showAll(*h.panel);
  PanelControls &c = h.c();
  for (auto *arr : {&c.streamSettingTable}) for (QWidget *w : *arr) w->show();
  for (QWidget *w : c.idPasswordTable) w->show();
  for (QWidget *w : c.videoSettingTable) w->show();
  for (QWidget *w : c.videoItemArray) w->show();
  for (QWidget *w : c.cameraSettingTable) w->show();
  c.tabTitle->show();
  c.autoCheckButton->show();
  h.panel->poll().start([] {});
  c.progressIndicator->show();
  c.progressIndicator->startAnimation();
}

// '.' means the group stays shown, as dirty left it. For idRows, '2' means rows 0 and 1 are shown
// and the rest hidden. The calls are compared after one tick, so calls made at the click and on
// the first tick both count.
TEST(PanelTabs, EachTabFromADirtyPanel) {
  // The description's table, transcribed: shown (+), hidden (-) or left (.) per group.
  struct Row {
    int tag;
    const char *nameKey;  // nullptr: unchanged
    int background;
    char tabTitle, update, cancel, done, idRows, stream, videoHeaders, pageList, chart;
    std::vector<std::string> calls;
  } rows[] = {
      {0, "name2", 1, '+', '-', '+', '+', '2', '.', '.', '.', '.', {}},
      {1, "name", 1, '+', '-', '+', '+', '+', '-', '-', '-', '-', {}},
      {2, "name", 1, '+', '-', '+', '+', '+', '-', '-', '-', '-', {}},
      {3, nullptr, 2, '-', '+', '-', '-', '-', '.', '-', '-', '-', {"getVideoSetting"}},
      {4, nullptr, 2, '-', '+', '-', '-', '-', '-', '.', '-', '-', {"getVideoSetting"}},
      {5, nullptr, 3, '-', '-', '-', '-', '-', '-', '-', '-', '-', {"showAuthenticationWindow 5"}},
      {6, nullptr, 1, '+', '-', '+', '-', '-', '-', '-', '-', '-', {"seeIfRxAnySettingsReply"}},
      {7, "name2", 1, '.', '.', '.', '.', '2', '.', '.', '.', '.', {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.tag);
    PanelHarness h;
    h.camera();
    dirty(h);
    // Setting "before" means a tab that does not rename the label (nameKey nullptr) can be told
    // apart.
    auto *name = qobject_cast<BorderedLabel *>(h.c().nameText);
    name->setText("before");
    h.panel->functionTabClicked(r.tag);
    h.ticker().tick();
    EXPECT_EQ(h.logic.calls, r.calls);
    // Every tab stamps its own tag on all three buttons.
    for (QWidget *b : {(QWidget *)h.c().updateButton, (QWidget *)h.c().cancelButton, (QWidget *)h.c().doneButton})
      EXPECT_EQ(panelTag(b), r.tag);
    EXPECT_EQ(name->text(), r.nameKey ? Decorated(r.nameKey) : QString("before"));
    EXPECT_EQ(h.panel->state().backgroundImage, r.background);
    EXPECT_EQ(selectedTab(h), r.tag);
    // '.' is checked the same way as '+', because dirty showed everything. Any other character is
    // not checked here.
    auto check = [&](char want, QWidget *w, const char *what) {
      if (want == '+') {
        EXPECT_FALSE(w->isHidden()) << what;
      }
      if (want == '-') {
        EXPECT_TRUE(w->isHidden()) << what;
      }
      if (want == '.') {
        EXPECT_FALSE(w->isHidden()) << what << " (left shown)";
      }
    };
    check(r.tabTitle, h.c().tabTitle, "tabTitle");
    check(r.update, h.c().updateButton, "update");
    check(r.cancel, h.c().cancelButton, "cancel");
    check(r.done, h.c().doneButton, "done");
    // Tags 0 and 7 show the name rows 0 and 1 and hide rows 2 to 5.
    if (r.idRows == '2') {
      for (size_t i = 0; i < 6; ++i) EXPECT_EQ(h.c().idPasswordTable[i]->isHidden(), i > 1) << "id " << i;
    } else {
      for (QWidget *w : h.c().idPasswordTable) check(r.idRows, w, "id rows");
    }
    for (QWidget *w : h.c().streamSettingTable) check(r.stream, w, "stream");
    for (QWidget *w : h.c().videoSettingTable) check(r.videoHeaders, w, "video headers");
    for (QWidget *w : h.c().cameraSettingTable2) check(r.pageList, w, "page list");
    check(r.chart, h.c().hostingView, "chart");
    // Tags 3 to 6 move the update button to x 190.
    if (r.tag >= 3 && r.tag <= 6) {
      EXPECT_EQ(specFrame(h.c().updateButton), (SpecFrame{190, 570, 55, 34}));
    }
    // At most one poll: only the temperature tab leaves one running.
    EXPECT_EQ(h.panel->poll().active(), r.tag == 6);
  }
}

// The node's name goes into row 1 as plain text and its ID into row 3. A missing password shows as
// empty in row 5 and is written back to the node as "". The rename-folder tab keeps the name and
// hides row 2.
TEST(PanelTabs, IdRowsFromTheNode) {
  PanelHarness h;
  auto node = h.camera("000000042");
  node->password_.reset();
  node->name_ = "<b>yard</b>";
  h.panel->functionTabClicked(SETTING_TAB_ID_PASSWORD);
  EXPECT_EQ(qobject_cast<QLineEdit *>(h.c().idPasswordTable[1])->text(), "<b>yard</b>");
  EXPECT_EQ(qobject_cast<QLineEdit *>(h.c().idPasswordTable[3])->text(), "000000042");
  EXPECT_EQ(qobject_cast<QLineEdit *>(h.c().idPasswordTable[5])->text(), "");
  ASSERT_TRUE(node->password_.has_value());
  EXPECT_EQ(*node->password_, "");
  h.panel->functionTabClicked(SETTING_TAB_RENAME_FOLDER);
  EXPECT_EQ(qobject_cast<QLineEdit *>(h.c().idPasswordTable[1])->text(), "<b>yard</b>");
  EXPECT_TRUE(h.c().idPasswordTable[2]->isHidden());
}

// A tag with no tab behind it only stamps the buttons and stops a running poll, which also hides
// the spinner. It leaves the title alone and calls no logic.
TEST(PanelTabs, OtherTagsOnlyPassTheirTagAndStopThePoll) {
  for (int tag : {9, -1, 8}) {
    PanelHarness h;
    h.camera();
    h.c().tabTitle->setText("kept");
    h.c().progressIndicator->show();
    h.panel->poll().start([] {});
    h.panel->functionTabClicked(tag);
    EXPECT_EQ(panelTag(h.c().doneButton), tag);
    EXPECT_FALSE(h.panel->poll().active());
    EXPECT_TRUE(h.c().progressIndicator->isHidden());
    EXPECT_EQ(h.c().tabTitle->text(), "kept");
    EXPECT_TRUE(h.logic.calls.empty());
  }
  // With no poll running, the spinner is left as it was.
  PanelHarness h;
  h.camera();
  h.c().progressIndicator->show();
  // With no poll to stop, tag 9 leaves the spinner shown.
  h.panel->functionTabClicked(9);
  EXPECT_FALSE(h.c().progressIndicator->isHidden());
}

// Each case builds a fresh camera, opens the ID tab and then the camera-setting tab, and reads the
// flags the second click computed. Model 24 with features 0 gives no flags, while 24 with features
// 0x80 gives only PIR.
TEST(PanelFlags, CapabilityFlagsByModelOrFeatures) {
  struct Case {
    int model;
    int32_t features;
    bool wireless, di, do_, sd, speaker, pir, dropbox;
  } cases[] = {
      {0, 0xFFFF, 0, 0, 0, 0, 0, 0, 1},  // predicates say no for 0; the cloud bit still counts
      {5, 0, 1, 1, 1, 1, 0, 0, 0},
      {23, 0, 1, 0, 0, 1, 1, 1, 0},
      {24, 0, 0, 0, 0, 0, 0, 0, 0},       // past 23: features, none set
      {24, 0x80, 0, 0, 0, 0, 0, 1, 0},
      {101, 0, 1, 0, 0, 1, 0, 0, 0},
      {102, 0x800, 0, 0, 0, 1, 0, 0, 0},  // predicates, not features
      {103, 0x800, 0, 0, 0, 0, 1, 0, 0},
      {103, 0x400, 0, 0, 0, 0, 0, 0, 1},
      {-1, 0x213, 0, 0, 0, 0, 0, 0, 0},   // negative: predicates, all no
      {200, 0x293, 1, 1, 1, 1, 0, 1, 0},
  };
  for (const Case &c : cases) {
    PanelHarness h;
    h.camera("123456789", c.model, c.features);
    h.panel->functionTabClicked(SETTING_TAB_ID_PASSWORD);  // clears dropbox first
    h.panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
    const PanelFlags &f = h.panel->flags();
    EXPECT_EQ(f.wireless_model, c.wireless) << c.model;
    EXPECT_EQ(f.di_supported, c.di) << c.model;
    EXPECT_EQ(f.do_supported, c.do_) << c.model;
    EXPECT_EQ(f.sdcard_supported, c.sd) << c.model;
    EXPECT_EQ(f.speaker_supported, c.speaker) << c.model;
    EXPECT_EQ(f.pirAlarmSupported, c.pir) << c.model;
    EXPECT_EQ(f.dropbox_supported, c.dropbox) << c.model;
    // The camera-setting tab always ends by asking the logic for authentication with 5, the same
    // call as tag 5 in the table above.
    EXPECT_EQ(h.logic.calls.back(), "showAuthenticationWindow 5");
  }
}

// The cases fit the low bit of byte 1 alone: 1, 3 and 0x81 set the flag, while 0 and 0x80 do not.
// Empty bits count as unknown and give false.
TEST(PanelFlags, TemperatureFlagFromFunctionByteOne) {
  struct Case {
    std::optional<uint8_t> byte1;  // nullopt: camera unknown
    bool flag;
  } cases[] = {{std::nullopt, false}, {0, false}, {1, true}, {3, true}, {0x81, true}, {0x80, false}};
  for (const Case &c : cases) {
    PanelHarness h;
    h.camera();
    if (c.byte1) {
      link::CamInfo::FunctionBits bits{};
      bits[1] = *c.byte1;
      h.bits = bits;
    }
    // Setting dropbox first makes it visible that showTabButton clears it.
    h.panel->flags().dropbox_supported = true;
    h.panel->showTabButton(SETTING_TABS_CAMERA);
    EXPECT_EQ(h.panel->flags().temperature_supported, c.flag);
    // The temperature tab's button is hidden exactly when the flag is clear.
    EXPECT_EQ(h.c().btnArray[SETTING_TAB_TEMPERATURE_CHART]->isHidden(), !c.flag);
    EXPECT_FALSE(h.panel->flags().dropbox_supported);
  }
  // A folder given as a camera has no ID: nothing is asked, the flag stays clear.
  PanelHarness h;
  // An empty ID means functionBits is never called, so envCalls stays empty.
  h.camera("");
  h.panel->functionTabClicked(SETTING_TAB_ID_PASSWORD);
  EXPECT_TRUE(h.envCalls.empty());
  EXPECT_FALSE(h.panel->flags().temperature_supported);
}

// The tab begins the exchange before it sends the request, sets reply type 50 and runs the
// spinner. Each of the two ticks passes the harness's ticket to the logic, giving 2 tickets.
TEST(PanelPollTest, TemperatureRequestTicketBeforeSendAndStreamTabStopsIt) {
  PanelHarness h;
  h.camera("987654321");
  h.panel->functionTabClicked(SETTING_TAB_TEMPERATURE_CHART);
  EXPECT_EQ(h.envCalls, std::vector<std::string>({"begin 987654321", "GetTemperatureRecord 987654321"}));
  EXPECT_EQ(h.panel->state().replyType, 50);
  EXPECT_FALSE(h.c().progressIndicator->isHidden());
  EXPECT_TRUE(h.c().progressIndicator->isAnimating());
  h.ticker().tick();
  h.ticker().tick();
  ASSERT_EQ(h.logic.tickets.size(), 2u);
  EXPECT_EQ(h.logic.tickets[0].camID, "987654321");
  EXPECT_EQ(h.logic.tickets[0].acceptedTypes, QList<int>({159}));
  EXPECT_EQ(h.logic.tickets[0].after, 7u);

  // The stream tab stops the poll (spinner hidden) before it shows the spinner again and asks.
  bool spinnerShownAtRequest = false, pollStoppedAtRequest = false;
  // Runs when the logic receives getVideoSetting, capturing the spinner and poll state at that
  // moment.
  h.logic.onGetVideoSetting = [&] {
    spinnerShownAtRequest = !h.c().progressIndicator->isHidden();
    pollStoppedAtRequest = !h.panel->poll().active();
  };
  // Drops the earlier calls so only the stream tab's calls are compared.
  h.logic.clear();
  h.panel->functionTabClicked(SETTING_TAB_STREAM);
  EXPECT_TRUE(spinnerShownAtRequest);
  EXPECT_TRUE(pollStoppedAtRequest);
  h.ticker().tick();
  EXPECT_EQ(h.logic.calls, std::vector<std::string>({"getVideoSetting"}));
}

// The sequence mixes repeats (6, 6) with the non-tab tag 9. After each click the clicked tab is
// the only one selected, and a poll runs only after tag 6.
TEST(PanelPollTest, TabClicksInAnyOrderLeaveOneTabAndAtMostOnePoll) {
  PanelHarness h;
  h.camera();
  const int order[] = {6, 3, 6, 6, 5, 2, 6, 4, 0, 7, 1, 6, 9, 6};
  for (int tag : order) {
    h.panel->functionTabClicked(tag);
    if (tag < kTabCount) {
      EXPECT_EQ(selectedTab(h), tag);
    }
    EXPECT_EQ(h.panel->poll().active(), tag == 6);
  }
}

// ---- the schedule editor on widgets

std::vector<ScheduleLayout> distinctLayouts() {
  std::vector<ScheduleLayout> out;
  // Feeds all 256 flag combinations through computeScheduleLayout and keeps the first of each
  // distinct layout; the next test expects 76.
  for (unsigned bits = 0; bits < 256; ++bits) {
    ScheduleLayout l = computeScheduleLayout(ScheduleFlags::fromBits(bits));
    l.capabilityClass = 0;  // the class does not change the page
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  }
  return out;
}

// A row is hidden exactly when its y is empty. A shown row sits at x 10 and is 420×40, at Qt y 980
// - y - 40; for example, y 100 gives 840. The ASSERTs return from this helper only, not from the
// test.
void expectApplied(PanelHarness &h, const ScheduleLayout &l, const std::string &what) {
  for (size_t r = 0; r < kScheduleRowCount; ++r) {
    QWidget *w = h.c().scheduleItemArray[r];
    ASSERT_EQ(w->isHidden(), !l.rowY[r]) << what << " row " << r;
    if (l.rowY[r]) {
      EXPECT_EQ(specFrame(w), (SpecFrame{10, double(*l.rowY[r]), 420, 40})) << what << " row " << r;
      EXPECT_EQ(w->geometry().y(), 980 - *l.rowY[r] - 40) << what << " row " << r;
    }
  }
  for (size_t b = 0; b < size_t(kTriggerBoxCount); ++b) {
    QCheckBox *box = h.c().triggerBoxes[b];
    ASSERT_EQ(box->isHidden(), !l.boxY[b]) << what << " box " << b;
    if (l.boxY[b]) {
      EXPECT_EQ(specFrame(box), (SpecFrame{350, double(*l.boxY[b]), 90, 40})) << what << " box " << b;
    }
  }
  EXPECT_FALSE(h.c().schedulingScrollView->isHidden());
  QScrollBar *bar = h.c().schedulingScrollView->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->minimum());
}

// With every flag set, the time-period row sits at y 100, the SD temperature box at y 170, rows 4,
// 9, 15 and 21 are hidden, and the view is 980 high.
TEST(PanelScheduleWidgets, FullLayoutFromTheFlags) {
  PanelHarness h;
  PanelFlags &f = h.panel->flags();
  f.dropbox_supported = f.speaker_supported = f.isTemperatureSupport = f.pirAlarmSupported = true;
  f.isEmailScheduleEnabled = f.isSpeakerScheduleEnabled = f.isNasCloudShcedulEnable = f.isSdCardScheduleEnabled = true;
  h.panel->showSchedulingUI();
  EXPECT_EQ(specFrame(h.c().scheduleItemArray[ROW_TIME_PERIOD]), (SpecFrame{10, 100, 420, 40}));
  EXPECT_EQ(specFrame(h.c().triggerBoxes[BOX_SD_TEMPERATURE]), (SpecFrame{350, 170, 90, 40}));
  for (int r : {4, 9, 15, 21}) EXPECT_TRUE(h.c().scheduleItemArray[size_t(r)]->isHidden());
  EXPECT_EQ(h.c().schedulingView->height(), 980);
}

// Applying layout a and then layout b must look exactly like applying b alone, for all 76×76 =
// 5776 ordered pairs.
TEST(PanelScheduleWidgets, EveryOrderedPairEqualsTheSecondAppliedFresh) {
  const auto layouts = distinctLayouts();
  ASSERT_EQ(layouts.size(), 76u);
  PanelHarness h;
  for (size_t a = 0; a < layouts.size(); ++a) {
    for (size_t b = 0; b < layouts.size(); ++b) {
      h.panel->apply(layouts[a]);
      std::vector<SpecFrame> framesA;
      for (QWidget *w : h.c().scheduleItemArray) framesA.push_back(specFrame(w));
      // Scrolling to the bottom first lets expectApplied's top-of-range check prove that apply
      // scrolls back up.
      h.c().schedulingScrollView->verticalScrollBar()->setValue(h.c().schedulingScrollView->verticalScrollBar()->maximum());
      h.panel->apply(layouts[b]);
      expectApplied(h, layouts[b], std::to_string(a) + "->" + std::to_string(b));
      // Rows that b hides keep the frame a gave them, so hiding a row never moves it.
      for (size_t r = 0; r < kScheduleRowCount; ++r)
        if (!layouts[b].rowY[r]) {
          ASSERT_EQ(specFrame(h.c().scheduleItemArray[r]), framesA[r]) << a << "->" << b;
        }
      // Stops at the first failing pair, so one fault reports one pair's messages.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace ostrel::panel::testing
