// The collections as the pages see them: sizes, texts in order, tags, what can be edited, what is
// masked and who reports clicks. Transcribed from the panel's description, not from its table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "ostrel/gui/panel_support.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_tag.h"

namespace ostrel::panel::testing {
namespace {

// Kinds: B bordered label, H bordered label that reports clicks, K clickable field that reports,
// S switch text (clickable kind, silent), N silent clickable (section header), E editable field,
// R read-only field, P masked editable field, L plain label, X placeholder.
struct E {
  // A kind letter from the legend above; checkEntry fails any letter it does not know.
  char kind;
  const char *key;  // "" empty; "=..." shown as it stands; "\t..." a tab before the looked-up key
  // The value panelTag must return for this widget. Many entries expect 0.
  int tag;
};

// An empty key gives an empty string, "=" gives the rest verbatim, and a leading tab is kept
// before Decorated of the rest. For example, "\twired network" expects "\t" + Decorated("wired
// network"); a plain key expects Decorated(key).
QString expectedText(const char *key) {
  std::string k = key;
  if (k.empty()) return {};
  if (k[0] == '=') return QString::fromStdString(k.substr(1));
  if (k[0] == '\t') return "\t" + Decorated(k.substr(1));
  return Decorated(k);
}

// BorderedLabel is tried before any QLabel, then QLineEdit. Any other widget type yields "?", so
// its text comparison reports the mismatch.
QString shownText(QWidget *w) {
  if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
  if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
  if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
  return "?";
}

// Checks the text and tag first, then the widget type and flags the kind requires. An ASSERT here
// returns only from this helper, so one wrong entry does not stop the loop over the remaining
// entries.
void checkEntry(QWidget *w, const E &e, const std::string &where) {
  SCOPED_TRACE(where);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(shownText(w), expectedText(e.key));
  EXPECT_EQ(panelTag(w), e.tag);
  auto *bordered = qobject_cast<BorderedLabel *>(w);
  auto *clickable = qobject_cast<ClickableField *>(w);
  auto *line = qobject_cast<QLineEdit *>(w);
  switch (e.kind) {
    // B and H are both bordered labels and differ only in whether they report clicks.
    case 'B': ASSERT_TRUE(bordered); EXPECT_FALSE(bordered->reportsClicks()); break;
    case 'H': ASSERT_TRUE(bordered); EXPECT_TRUE(bordered->reportsClicks()); break;
    case 'K': ASSERT_TRUE(clickable); EXPECT_TRUE(clickable->reportsClicks()); break;
    // S is a clickable field that must also have its expand image off, which is what separates it
    // from N.
    case 'S':
      ASSERT_TRUE(clickable);
      EXPECT_FALSE(clickable->isShowExpendImage());
      EXPECT_FALSE(clickable->reportsClicks());
      break;
    case 'N': ASSERT_TRUE(clickable); EXPECT_FALSE(clickable->reportsClicks()); break;
    case 'E':
      ASSERT_TRUE(line);
      EXPECT_FALSE(line->isReadOnly());
      EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
      break;
    // R and X are both read-only line edits; the hidden-state test treats X differently on the NAS
    // page.
    case 'R': case 'X': ASSERT_TRUE(line); EXPECT_TRUE(line->isReadOnly()); break;
    // P is an editable line edit that must echo in password mode, unlike E's normal echo.
    case 'P':
      ASSERT_TRUE(line);
      EXPECT_FALSE(line->isReadOnly());
      EXPECT_EQ(line->echoMode(), QLineEdit::Password);
      break;
    // L must be a QLabel that is not a ClickableField.
    case 'L':
      ASSERT_TRUE(qobject_cast<QLabel *>(w));
      EXPECT_FALSE(clickable);
      break;
    default: FAIL() << "bad kind";
  }
}

// Pairs a collection id with a printable name for failure messages and its entries in index order.
struct Contract {
  Collection collection;
  const char *name;
  std::vector<E> entries;
};

// Built once on first call. Entry i of each list describes element i of that collection, so order
// matters as much as content.
const std::vector<Contract> &contracts() {
  static const std::vector<Contract> k = {
      {Collection::idPasswordTable, "idPasswordTable",
       {{'B', "name", 0}, {'E', "", 1}, {'B', "id", 2}, {'E', "", 3}, {'B', "password", 4}, {'P', "", 5}}},
      {Collection::streamSettingTable, "streamSettingTable",
       {{'B', "bandwidth", 0}, {'K', "", 1}, {'B', "auto", 2}, {'S', "enabled", 3}, {'B', "resolution", 4},
        {'K', "", 5}, {'B', "frame rate", 6}, {'K', "", 7}, {'B', "microphone", 8}, {'S', "enabled", 9}}},
      {Collection::videoSettingTable, "videoSettingTable",
       {{'H', "video", 0}, {'H', "control", 1}, {'H', "night mode control", 2}, {'H', "camera info", 3}}},
      {Collection::cameraSettingTable, "cameraSettingTable",
       {{'H', "information", 0}, {'H', "network", 1}, {'H', "schedule", 2}, {'H', "admin", 3}}},
      {Collection::cameraSettingTable2, "cameraSettingTable2",
       {{'H', "\twired network", 10}, {'H', "\twifi network", 11}, {'H', "\tadvance", 12}, {'H', "\temail alarm", 13},
        {'H', "\tspeaker alarm", 14}, {'H', "\tSD card", 15}, {'H', "\tscheduling", 16}, {'H', "\tdate/time", 17},
        {'H', "\tupgrade", 18}, {'H', "\treboot", 19}, {'H', "\tnas/cloud", 20}}},
      {Collection::videoItemArray, "videoItemArray",
       {{'B', "video color", 10}, {'K', "", 11}, {'B', "brightness", 12}, {'K', "", 13}, {'B', "sharpness", 14},
        {'K', "", 15}, {'B', "low light sensitivity", 16}, {'K', "", 17}, {'B', "place", 18}, {'K', "", 19},
        {'B', "preference", 20}, {'K', "", 21}, {'B', "time display on video", 22}, {'S', "enabled", 23},
        {'B', "video flip", 24}, {'S', "enabled", 25}}},
      {Collection::controlItemArray, "controlItemArray",
       {{'B', "status LED", 30}, {'K', "", 31}, {'B', "motion sensitivity", 32}, {'K', "", 33}}},
      {Collection::camInfoItemArray, "camInfoItemArray",
       {{'B', "model index", 0}, {'R', "", 0}, {'B', "firmware version", 0}, {'R', "", 0}}},
      {Collection::informationItemArray, "informationItemArray",
       {{'B', "registration", 0}, {'R', "", 0}, {'B', "network type", 0}, {'R', "", 0}, {'B', "ip address", 0},
        {'R', "", 0}, {'B', "mac address", 0}, {'R', "", 0}, {'B', "wifi mac address", 0}, {'R', "", 0}}},
      {Collection::wiredNetworkItemArray, "wiredNetworkItemArray",
       {{'B', "ip address", 0}, {'E', "", 1}, {'B', "subnet mask", 2}, {'E', "", 3}, {'B', "default gateway", 4},
        {'E', "", 5}, {'B', "dns 1", 6}, {'E', "", 7}, {'B', "dns 2", 8}, {'E', "", 9}}},
      {Collection::wifiNetworkItemArray, "wifiNetworkItemArray", {{'B', "wi-fi", 0}, {'R', "enabled", 0}}},
      {Collection::wifiSecurityArray, "wifiSecurityArray", {{'B', "ssid", 0}, {'E', "", 0}, {'L', "security", 0}}},
      {Collection::advanceItemArray, "advanceItemArray",
       {{'B', "pppoe", 0}, {'R', "enabled", 0}, {'B', "username", 0}, {'E', "", 0}, {'B', "password", 0},
        {'P', "", 0}, {'B', "password confirm", 0}, {'P', "", 0}}},
      {Collection::emailAlarmItemArray, "emailAlarmItemArray",
       {{'B', "email trigger", 0}, {'R', "enabled", 0}, {'B', "motion sensitivity", 0}, {'K', "", 23},
        {'B', "motion", 0}, {'R', "", 0}, {'B', "pir", 0}, {'R', "", 0}, {'B', "schedule", 0}, {'R', "", 0},
        {'B', "send email", 0}, {'R', "enabled", 0}, {'B', "recipient", 0}, {'K', "", 33}, {'B', "smtp settings", 0},
        {'K', "", 35}}},
      {Collection::recipientItemArray, "recipientItemArray",
       {{'B', "recipient1", 0}, {'E', "", 0}, {'B', "recipient2", 0}, {'E', "", 0}, {'B', "recipient3", 0},
        {'E', "", 0}}},
      {Collection::SMTPItemArray, "SMTPItemArray",
       {{'B', "use default smtp server", 0}, {'R', "enabled", 0}, {'B', "smtp server", 0}, {'E', "", 0},
        {'B', "smtp port", 0}, {'E', "", 0}, {'B', "smtp username", 0}, {'E', "", 0}, {'B', "smtp password", 0},
        {'P', "", 0}}},
      {Collection::speakerAlarmItemArray, "speakerAlarmItemArray",
       {{'L', "speaker alarm trigger", 0}, {'R', "", 0}, {'B', "motion", 0}, {'R', "", 0}, {'B', "pir", 0},
        {'R', "", 0}, {'B', "schedule", 0}, {'R', "", 0}, {'B', "disable", 0}, {'R', "", 0},
        {'B', "alarm loop times", 0}, {'K', "", 51}}},
      {Collection::nasDropboxItemArray, "nasDropboxItemArray",
       {{'B', "nas", 0}, {'X', "", 0}, {'B', "dropbox", 0}, {'X', "", 0}, {'B', "record", 0}, {'R', "enabled", 0},
        {'B', "always recording", 0}, {'X', "", 0}, {'B', "schedule recording", 0}, {'X', "", 0},
        {'B', "by recording days", 0}, {'X', "", 0}, {'B', "by disk space", 0}, {'X', "", 0},
        {'B', "keep recorded video for \t\t\t\t\t days", 0}, {'X', "", 0},
        {'B', "if free disk less than \t\t\t\t\t GB", 0}, {'E', "", 0}, {'B', "circlar recording", 0}, {'X', "", 0},
        {'B', "stop recording", 0}, {'X', "", 0}, {'B', "", 0}, {'R', "", 0}, {'B', "use nas ip address", 0},
        {'E', "", 0}, {'B', "shared folder name", 0}, {'E', "", 0}, {'B', "nas access account", 0}, {'E', "", 0},
        {'B', "nas access password", 0}, {'P', "", 0}}},
      {Collection::sdCardItemArray, "sdCardItemArray",
       {{'B', "record", 0}, {'R', "enabled", 0}, {'B', "always recording", 0}, {'R', "", 0},
        {'B', "schedule recording", 0}, {'R', "", 0}, {'B', "circlar recording", 0}, {'R', "", 0},
        {'B', "stop recording", 0}, {'R', "", 0}, {'B', "status", 0}, {'R', "", 0}, {'B', "recording state", 0},
        {'R', "", 0}, {'B', "capacity", 0}, {'R', "", 0}, {'B', "used", 0}, {'R', "", 0}, {'B', "available", 0},
        {'R', "", 0}}},
      {Collection::scheduleItemArray, "scheduleItemArray",
       {{'N', "email alarm", 0}, {'B', "motion trigger", 0}, {'B', "pir trigger", 0}, {'B', "temperature", 0},
        {'B', "email schedule not support", 0}, {'N', "speaker alarm", 0}, {'B', "motion trigger", 0},
        {'B', "pir trigger", 0}, {'B', "temperature", 0}, {'B', "speaker schedule not support", 0},
        {'N', "nas/cloud", 0}, {'B', "motion trigger", 0}, {'B', "pir trigger", 0}, {'B', "continuous", 0},
        {'B', "temperature", 0}, {'B', "nas/cloud schedule not support", 0}, {'N', "SD card record", 0},
        {'B', "motion trigger", 0}, {'B', "pir trigger", 0}, {'B', "continuous", 0}, {'B', "temperature", 0},
        {'B', "SD card schedule not support", 0}, {'H', "time period", 122}}},
      {Collection::scheduleWeekDayItemArray, "scheduleWeekDayItemArray",
       {{'B', "sunday", 0}, {'B', "monday", 0}, {'B', "tuesday", 0}, {'B', "wednesday", 0}, {'B', "thursday", 0},
        {'B', "friday", 0}, {'B', "saturday", 0}}},
      {Collection::dateTimeItemArray, "dateTimeItemArray",
       {{'L', "time zone", 0}, {'H', "", 61}, {'L', "current time", 0}, {'B', "", 0}, {'L', "system up time", 0},
        {'B', "", 0}}},
      {Collection::timeZoneItemArray, "timeZoneItemArray",
       {{'B', "daylight saving time", 0}, {'H', "start time", 81}, {'H', "end time", 82}}},
      {Collection::upgradeItemArray, "upgradeItemArray",
       {{'B', "ftp server", 0}, {'E', "", 0}, {'B', "username", 0}, {'E', "", 0}, {'B', "password", 0},
        {'P', "", 0}, {'B', "firmware name", 0}, {'E', "", 0}}},
  };
  return k;
}

TEST(PanelContract, EveryCollectionAsThePagesAddressIt) {
  PanelHarness h(false);
  // The table needs one contract for each of the kCollectionCount collections.
  ASSERT_EQ(contracts().size(), size_t(kCollectionCount));
  for (const Contract &c : contracts()) {
    auto col = h.panel->collection(c.collection);
    ASSERT_EQ(col.size(), c.entries.size()) << c.name;
    // Checking against kCollectionSize as well keeps the geometry header's size table and this
    // description in agreement.
    ASSERT_EQ(col.size(), kCollectionSize[size_t(c.collection)]) << c.name;
    for (size_t i = 0; i < col.size(); ++i)
      checkEntry(col[i], c.entries[i], std::string(c.name) + "[" + std::to_string(i) + "]");
  }
}

// The NAS/cloud page shows and hides as a whole with its scroll view: its rows and boxes start
// shown inside it (only the unframed stand-ins for its check boxes stay hidden).
TEST(PanelContract, EverythingStartsHiddenExceptTheNasPage) {
  PanelHarness h;
  for (const Contract &c : contracts()) {
    const auto col = h.panel->collection(c.collection);
    for (size_t i = 0; i < col.size(); ++i) {
      // nasRow is true for every NAS entry except the X kinds. For example, nasDropboxItemArray[0]
      // (B) is expected shown and [1] (X) hidden; entries of any other collection are expected
      // hidden.
      const bool nasRow = c.collection == Collection::nasDropboxItemArray && c.entries[i].kind != 'X';
      EXPECT_EQ(col[i]->isHidden(), !nasRow) << c.name << "[" << i << "]";
    }
  }
  for (PanelButton *b : h.c().btnArray) EXPECT_TRUE(b->isHidden());
  for (QCheckBox *b : h.c().triggerBoxes) EXPECT_TRUE(b->isHidden());
  for (QCheckBox *b : h.c().weekDayBoxes) EXPECT_TRUE(b->isHidden());
  // These three NAS check boxes start shown even though the scroll view that holds them (next
  // check) is hidden.
  for (QCheckBox *b : {h.c().nasEnableCheckButton, h.c().dropboxEnableCheckButton, h.c().nasDropboxStopRecordingCheckButton})
    EXPECT_FALSE(b->isHidden());
  EXPECT_TRUE(h.c().nas_cloudStorageScrollView->isHidden());
  // Starting state: replyType and wifiSelectedIndex are -1, and background image 1 is the first of
  // the three.
  EXPECT_EQ(h.panel->state().replyType, -1);
  EXPECT_EQ(h.panel->state().wifiSelectedIndex, -1);
  EXPECT_EQ(h.panel->state().backgroundImage, 1);
  EXPECT_EQ(h.c().updateButton->text(), Decorated("update"));
  EXPECT_EQ(h.c().cancelButton->text(), Decorated("cancel"));
  EXPECT_EQ(h.c().doneButton->text(), Decorated("ok"));
  // nameText is the same widget as idPasswordTable[0], not a second label.
  EXPECT_EQ(h.c().nameText, h.c().idPasswordTable[0]);
}

TEST(PanelContract, FixedListsAndCombos) {
  PanelHarness h(false);
  const PanelLists &l = h.panel->lists();
  // Hours are two-digit strings starting at "00"; minutes run to "59".
  EXPECT_EQ(l.arrayHour.size(), 24);
  EXPECT_EQ(l.arrayHour.front(), "00");
  EXPECT_EQ(l.arrayMinute.size(), 60);
  EXPECT_EQ(l.arrayMinute.back(), "59");
  EXPECT_EQ(l.whichArray, QStringList({"1st", "2nd", "3rd", "4th"}));
  EXPECT_EQ(l.arrayMotionSensitivity.size(), 10);
  EXPECT_EQ(l.arrayMotionSensitivity[0], Decorated("1(High)"));
  // Only the ends carry the Decorated High and Low text; middle entries such as "2" are plain
  // digits.
  EXPECT_EQ(l.arrayMotionSensitivity[1], "2");
  EXPECT_EQ(l.arrayMotionSensitivity[9], Decorated("10(Low)"));
  EXPECT_EQ(l.timePeriodItemArray, QStringList({Decorated("fixed time"), Decorated("every week"), Decorated("every day")}));
  struct {
    QComboBox *box;
    int tag;
    int count;
  } combos[] = {{h.c().comboBox_beginHour, 0, 24}, {h.c().comboBox_beginMinute, 1, 60}, {h.c().comboBox_endHour, 2, 24},
                {h.c().comboBox_endMinute, 3, 60}, {h.c().comboBox_LedNumber, 4, 3}, {h.c().comboBox_TimeZone, 40, 3},
                {h.c().comboBox_DaylightTimeWeek, 41, 4}, {h.c().comboBox_DaylightTimeDay, 42, 7},
                {h.c().comboBox_DaylightTimeMonth, 43, 12}};
  // Each combo must carry its tag, a fixed item count and no editing. Tags 0..4 and 40..43 keep
  // them apart from the collections' tags.
  for (auto &c : combos) {
    EXPECT_EQ(panelTag(c.box), c.tag);
    EXPECT_EQ(c.box->count(), c.count) << c.tag;
    EXPECT_FALSE(c.box->isEditable());
  }
  // A selection made in code reaches no handler; a user's choice does.
  h.c().comboBox_DaylightTimeMonth->setCurrentIndex(3);
  EXPECT_TRUE(h.logic.calls.empty());
  emit h.c().comboBox_DaylightTimeMonth->activated(5);
  // The recorded call carries the combo's tag (43) and the chosen index (5).
  EXPECT_EQ(h.logic.calls, std::vector<std::string>({"comboBoxSelectionIsChanging 43 5"}));
}

}  // namespace
}  // namespace ostrel::panel::testing
