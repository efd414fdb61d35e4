/*
 * Lists, as one constant table, the labels, values, switches, check boxes and combo boxes that the
 * settings panel places, page by page, and hands it out through panelControlRows. Each entry gives
 * a kind, the collection and entry number it fills, a text key, a tag, a bottom-left frame, style
 * flags and the holder document it belongs to. Check box and combo rows name a PanelControls
 * member or an index instead of a collection. Short constexpr builders fill the shapes that
 * repeat, so each table line names only what differs, and the whole table is constant-initialized.
 */
#include "settings/panel/panel_tables.h"

namespace ostrel::panel {
namespace {

using C = Collection;
// Holders tell which document a row's control belongs to. Content is the default of every builder
// that takes a holder, so only NAS/cloud and scheduling rows name one. K, S, P and Cb take no
// holder at all and always give content.
constexpr Holder kC = Holder::Content;
// Every NAS/cloud row passes this holder explicitly, placeholders and check boxes included. All of
// those rows except the placeholders also carry F_SHOWN.
constexpr Holder kNas = Holder::NasDocument;
// The scheduling editor's rows and its trigger check boxes use this holder. Every one of them has
// kNoFrame, and the boxes also carry F_NO_FRAME, so the table gives them no place of their own.
constexpr Holder kSch = Holder::ScheduleDocument;

// Builds every PanelRow in the table, directly or through the builders below. Its parameters run
// kind, collection, entry, key, tag, frame, flags, holder, while the aggregate takes the holder
// before the frame and the flags. That makes this the one line that must follow PanelRow's field
// order. The box, combo, boxIndex and named fields keep their defaults here and are set afterwards
// by the builders that need them.
constexpr PanelRow row(Kind k, C c, int e, const char *key, int tag, SpecFrame f, uint16_t flags, Holder h = kC) {
  return PanelRow{k, c, e, key, tag, h, f, flags};
}
// A bordered label row. The tag and flags default to 0 and the holder to content, so most labels
// name only the collection, entry, key and frame. For example, B(C::wiredNetworkItemArray, 2,
// "subnet mask", F(275, 410, 420, 40), 2) is an unflagged content label tagged 2. That matches its
// entry, as the wired section does for all ten of its rows.
constexpr PanelRow B(C c, int e, const char *key, SpecFrame f, int tag = 0, uint16_t fl = 0, Holder h = kC) {
  return row(Kind::Bordered, c, e, key, tag, f, fl, h);
}
// A value row. The flags come before the optional tag, so they must always be given. The key
// defaults to empty, so a row that needs "enabled" must also spell out the tag and holder to reach
// it, as in V(C::sdCardItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"). Most
// editable values share their label's frame exactly and carry F_RIGHT; NAS entry 17 instead has a
// narrow frame of its own.
constexpr PanelRow V(C c, int e, SpecFrame f, uint16_t fl, int tag = 0, Holder h = kC, const char *key = "") {
  return row(Kind::Value, c, e, key, tag, f, fl, h);
}
// A clickable row with no key, in the content holder, with F_DELEGATE unless flags are passed.
// Passed flags replace the default rather than adding to it, which is why the table writes
// F_DELEGATE | F_RIGHT in full. The e-mail rows tagged 33 and 35 take the default alone.
constexpr PanelRow K(C c, int e, SpecFrame f, int tag, uint16_t fl = F_DELEGATE) {
  return row(Kind::Clickable, c, e, "", tag, f, fl);
}
// A switch row. The key is always "enabled", the flags always F_RIGHT and the holder content, so
// only the collection, entry, frame and tag vary. For example, S(C::videoItemArray, 13, F(575,
// 260, 90, 40), 23) is the switch tagged 23 on the "time display on video" row, sharing that row's
// y of 260.
constexpr PanelRow S(C c, int e, SpecFrame f, int tag) {
  return row(Kind::Switch, c, e, "enabled", tag, f, F_RIGHT);
}
// A plain text row, always untagged and in the content holder. It serves captions such as "time
// zone" and "security". With C::Count, entry -1 and Name, it also serves free texts outside any
// collection, such as the night-mode strip's status and LED labels.
constexpr PanelRow P(C c, int e, const char *key, SpecFrame f, uint16_t fl = 0) {
  return row(Kind::Plain, c, e, key, 0, f, fl);
}
// A check box row tied to a PanelControls member. It joins no collection (C::Count, entry -1) and
// has no tag; the member pointer tells which box it stands for, and the key holds the box's name.
// The same member may appear twice: useDefaultStmpSeverCheckButton is listed among the e-mail rows
// and again after the SMTP rows, both times at F(620, 500, 90, 40).
constexpr PanelRow Box(QCheckBox *PanelControls::*m, const char *name, SpecFrame f, Holder h = kC, uint16_t fl = 0) {
  PanelRow r = row(Kind::CheckBox, C::Count, -1, name, 0, f, fl, h);
  r.box = m;
  return r;
}
// A check box addressed by an index rather than a member, with an empty key; unlike Box, the
// holder must be given. The weekday boxes get indexes 100 to 106 in order from sunday, each at its
// day's y, for example 101 at y 290 beside "monday". The scheduling editor's trigger boxes get the
// BOX_ constants with kNoFrame and F_NO_FRAME.
constexpr PanelRow BoxAt(int index, SpecFrame f, Holder h, uint16_t fl = 0) {
  PanelRow r = row(Kind::CheckBox, C::Count, -1, "", 0, f, fl, h);
  r.boxIndex = index;
  return r;
}
// A combo box row tied to a PanelControls member, outside any collection, with no flags and the
// content holder. Its tag is one of the COMBO_ constants, and the name goes in the key. Combo
// frames are 26 high, against the 40 of most rows, as with the LED number box at F(450, 485, 55,
// 26).
constexpr PanelRow Cb(QComboBox *PanelControls::*m, const char *name, SpecFrame f, int tag) {
  PanelRow r = row(Kind::Combo, C::Count, -1, name, tag, f, 0);
  r.combo = m;
  return r;
}
// Takes a finished row by value and returns it with its named slot set, so it can wrap any
// builder's result. The table uses it for texts the collections do not hold: the ID/password name
// label, the night-mode strip's texts, the page title, and the schedule's start and end times.
constexpr PanelRow Name(PanelRow r, Named n) {
  r.named = n;
  return r;
}

// Orders the four numbers as x, y, width, height, with y measured upward, so a larger y sits
// higher. For example, the stream rows step from y 500 down to 340 in steps of 40, with the top
// row listed first.
constexpr SpecFrame F(double x, double y, double w, double h) { return SpecFrame{x, y, w, h}; }
// A frame of all zeros. The table gives it to the NAS placeholders and to the scheduling editor's
// rows and boxes, none of which gets a frame of its own here.
constexpr SpecFrame kNoFrame{0, 0, 0, 0};
using PC = PanelControls;

// The rows in build order. Within each collection, entries run from 0 without gaps; the NAS/cloud
// section fills entries that have no control of their own with Placeholder rows, and rows outside
// a collection carry C::Count and -1. Tags repeat across pages, for example 0 to 9 on both the
// stream and the wired rows, so a tag alone does not pick a row. Frames also coincide between page
// items: "wifi network" and "email alarm" both stand at y 380, and "advance", "speaker alarm" and
// "date/time" all stand at 340.
constexpr PanelRow kRows[] = {
    // ---- ID/Password (font 16, transparent, label and value on one box)
    Name(B(C::idPasswordTable, 0, "name", F(140, 450, 450, 50), 0, F_FONT16), Named::nameText),
    V(C::idPasswordTable, 1, F(140, 450, 450, 50), F_EDITABLE | F_RIGHT | F_FONT16, 1),
    B(C::idPasswordTable, 2, "id", F(140, 400, 450, 50), 2, F_FONT16),
    V(C::idPasswordTable, 3, F(140, 400, 450, 50), F_EDITABLE | F_RIGHT | F_FONT16 | F_ID_VALIDATOR, 3),
    B(C::idPasswordTable, 4, "password", F(140, 350, 450, 50), 4, F_FONT16),
    row(Kind::Secure, C::idPasswordTable, 5, "", 5, F(140, 350, 450, 50), F_EDITABLE | F_RIGHT | F_FONT16),

    // ---- stream setting
    Box(&PC::autoCheckButton, "autoCheckButton", F(170, 460, 90, 40)),
    Box(&PC::microphoneCheckButton, "microphoneCheckButton", F(170, 340, 90, 40)),
    B(C::streamSettingTable, 0, "bandwidth", F(30, 500, 200, 40), 0),
    K(C::streamSettingTable, 1, F(135, 500, 90, 40), 1, F_DELEGATE | F_RIGHT),
    B(C::streamSettingTable, 2, "auto", F(30, 460, 200, 40), 2),
    S(C::streamSettingTable, 3, F(110, 460, 90, 40), 3),
    B(C::streamSettingTable, 4, "resolution", F(30, 420, 200, 40), 4),
    K(C::streamSettingTable, 5, F(135, 420, 90, 40), 5, F_DELEGATE | F_RIGHT),
    B(C::streamSettingTable, 6, "frame rate", F(30, 380, 200, 40), 6),
    K(C::streamSettingTable, 7, F(135, 380, 90, 40), 7, F_DELEGATE | F_RIGHT),
    B(C::streamSettingTable, 8, "microphone", F(30, 340, 200, 40), 8),
    S(C::streamSettingTable, 9, F(110, 340, 90, 40), 9),

    // ---- video tab headers
    Box(&PC::timeDisplayCheckButton, "timeDisplayCheckButton", F(635, 260, 90, 40)),
    Box(&PC::videoFlipCheckButton, "videoFlipCheckButton", F(635, 220, 90, 40)),
    B(C::videoSettingTable, 0, "video", F(30, 500, 200, 40), 0, F_DELEGATE),
    B(C::videoSettingTable, 1, "control", F(30, 460, 200, 40), 1, F_DELEGATE),
    B(C::videoSettingTable, 2, "night mode control", F(30, 420, 200, 40), 2, F_DELEGATE),
    B(C::videoSettingTable, 3, "camera info", F(30, 380, 200, 40), 3, F_DELEGATE),

    // ---- "video" rows
    B(C::videoItemArray, 0, "video color", F(275, 500, 420, 40), 10),
    K(C::videoItemArray, 1, F(500, 500, 190, 40), 11, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 2, "brightness", F(275, 460, 420, 40), 12),
    K(C::videoItemArray, 3, F(500, 460, 190, 40), 13, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 4, "sharpness", F(275, 420, 420, 40), 14),
    K(C::videoItemArray, 5, F(500, 420, 190, 40), 15, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 6, "low light sensitivity", F(275, 380, 420, 40), 16),
    K(C::videoItemArray, 7, F(500, 380, 190, 40), 17, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 8, "place", F(275, 340, 420, 40), 18),
    K(C::videoItemArray, 9, F(500, 340, 190, 40), 19, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 10, "preference", F(275, 300, 420, 40), 20),
    K(C::videoItemArray, 11, F(500, 300, 190, 40), 21, F_DELEGATE | F_RIGHT),
    B(C::videoItemArray, 12, "time display on video", F(275, 260, 420, 40), 22),
    S(C::videoItemArray, 13, F(575, 260, 90, 40), 23),
    B(C::videoItemArray, 14, "video flip", F(275, 220, 420, 40), 24),
    S(C::videoItemArray, 15, F(575, 220, 90, 40), 25),

    // ---- "control" rows
    B(C::controlItemArray, 0, "status LED", F(275, 500, 420, 40), 30),
    K(C::controlItemArray, 1, F(460, 500, 230, 40), 31, F_DELEGATE | F_RIGHT),
    B(C::controlItemArray, 2, "motion sensitivity", F(275, 460, 420, 40), 32),
    K(C::controlItemArray, 3, F(460, 460, 230, 40), 33, F_DELEGATE | F_RIGHT),

    // ---- night-mode strip
    Name(P(C::Count, -1, "", F(275, 510, 150, 40)), Named::currentStatusText),
    Name(P(C::Count, -1, "numbers of IR LEDs :", F(275, 480, 150, 40)), Named::ledNumberText),
    Name(P(C::Count, -1, "", F(275, 290, 250, 40)), Named::nightModeTitle),
    Name(B(C::Count, -1, "\t\t\t:\t\t\t \t~\t \t\t\t:\t\t\t", F(275, 250, 430, 40), 0, F_RAW), Named::scheduleText),
    Cb(&PC::comboBox_LedNumber, "comboBox_LedNumber", F(450, 485, 55, 26), COMBO_LED_NUMBER),
    Cb(&PC::comboBox_beginHour, "comboBox_beginHour", F(300, 255, 55, 26), COMBO_BEGIN_HOUR),
    Cb(&PC::comboBox_beginMinute, "comboBox_beginMinute", F(380, 255, 55, 26), COMBO_BEGIN_MINUTE),
    Cb(&PC::comboBox_endHour, "comboBox_endHour", F(520, 255, 55, 26), COMBO_END_HOUR),
    Cb(&PC::comboBox_endMinute, "comboBox_endMinute", F(600, 255, 55, 26), COMBO_END_MINUTE),

    // ---- "camera info" rows (no tags)
    B(C::camInfoItemArray, 0, "model index", F(275, 500, 420, 40)),
    V(C::camInfoItemArray, 1, F(600, 500, 90, 40), F_RIGHT),
    B(C::camInfoItemArray, 2, "firmware version", F(275, 460, 420, 40)),
    V(C::camInfoItemArray, 3, F(600, 460, 90, 40), F_RIGHT),

    // ---- page list headers, page title
    B(C::cameraSettingTable, 0, "information", F(30, 500, 200, 40), 0, F_DELEGATE),
    B(C::cameraSettingTable, 1, "network", F(30, 460, 200, 40), 1, F_DELEGATE),
    B(C::cameraSettingTable, 2, "schedule", F(30, 420, 200, 40), 2, F_DELEGATE),
    B(C::cameraSettingTable, 3, "admin", F(30, 380, 200, 40), 3, F_DELEGATE),
    Name(P(C::Count, -1, "", F(377, 560, 200, 50), F_CENTER), Named::cameraSettingTitle),

    // ---- page items (green, indented by a tab)
    B(C::cameraSettingTable2, 0, "wired network", F(30, 420, 200, 40), 10, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 1, "wifi network", F(30, 380, 200, 40), 11, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 2, "advance", F(30, 340, 200, 40), 12, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 3, "email alarm", F(30, 380, 200, 40), 13, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 4, "speaker alarm", F(30, 340, 200, 40), 14, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 5, "SD card", F(30, 300, 200, 40), 15, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 6, "scheduling", F(30, 260, 200, 40), 16, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 7, "date/time", F(30, 340, 200, 40), 17, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 8, "upgrade", F(30, 300, 200, 40), 18, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 9, "reboot", F(30, 260, 200, 40), 19, F_DELEGATE | F_GREEN | F_TAB_PREFIX),
    B(C::cameraSettingTable2, 10, "nas/cloud", F(30, 100, 200, 40), 20, F_DELEGATE | F_GREEN | F_TAB_PREFIX),

    // ---- information
    B(C::informationItemArray, 0, "registration", F(275, 500, 420, 40)),
    V(C::informationItemArray, 1, F(460, 500, 230, 40), F_RIGHT),
    B(C::informationItemArray, 2, "network type", F(275, 460, 420, 40)),
    V(C::informationItemArray, 3, F(460, 460, 230, 40), F_RIGHT),
    B(C::informationItemArray, 4, "ip address", F(275, 420, 420, 40)),
    V(C::informationItemArray, 5, F(460, 420, 230, 40), F_RIGHT),
    B(C::informationItemArray, 6, "mac address", F(275, 380, 420, 40)),
    V(C::informationItemArray, 7, F(460, 380, 230, 40), F_RIGHT),
    B(C::informationItemArray, 8, "wifi mac address", F(275, 340, 420, 40)),
    V(C::informationItemArray, 9, F(460, 340, 230, 40), F_RIGHT),

    // ---- wired network (tags = entries)
    B(C::wiredNetworkItemArray, 0, "ip address", F(275, 450, 420, 40), 0),
    V(C::wiredNetworkItemArray, 1, F(275, 450, 420, 40), F_EDITABLE | F_RIGHT, 1),
    B(C::wiredNetworkItemArray, 2, "subnet mask", F(275, 410, 420, 40), 2),
    V(C::wiredNetworkItemArray, 3, F(275, 410, 420, 40), F_EDITABLE | F_RIGHT, 3),
    B(C::wiredNetworkItemArray, 4, "default gateway", F(275, 370, 420, 40), 4),
    V(C::wiredNetworkItemArray, 5, F(275, 370, 420, 40), F_EDITABLE | F_RIGHT, 5),
    B(C::wiredNetworkItemArray, 6, "dns 1", F(275, 330, 420, 40), 6),
    V(C::wiredNetworkItemArray, 7, F(275, 330, 420, 40), F_EDITABLE | F_RIGHT, 7),
    B(C::wiredNetworkItemArray, 8, "dns 2", F(275, 290, 420, 40), 8),
    V(C::wiredNetworkItemArray, 9, F(275, 290, 420, 40), F_EDITABLE | F_RIGHT, 9),

    // ---- Wi-Fi
    B(C::wifiNetworkItemArray, 0, "wi-fi", F(275, 500, 420, 40)),
    V(C::wifiNetworkItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"),
    Box(&PC::wifiCheckButton, "wifiCheckButton", F(620, 500, 90, 40)),
    B(C::wifiSecurityArray, 0, "ssid", F(275, 500, 420, 40)),
    V(C::wifiSecurityArray, 1, F(275, 500, 420, 40), F_EDITABLE | F_RIGHT),
    P(C::wifiSecurityArray, 2, "security", F(275, 450, 420, 40)),

    // ---- advance (PPPoE)
    B(C::advanceItemArray, 0, "pppoe", F(275, 500, 420, 40)),
    V(C::advanceItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"),
    B(C::advanceItemArray, 2, "username", F(275, 430, 420, 40)),
    V(C::advanceItemArray, 3, F(275, 430, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::advanceItemArray, 4, "password", F(275, 390, 420, 40)),
    V(C::advanceItemArray, 5, F(275, 390, 420, 40), F_EDITABLE | F_RIGHT | F_PASSWORD),
    B(C::advanceItemArray, 6, "password confirm", F(275, 350, 420, 40)),
    V(C::advanceItemArray, 7, F(275, 350, 420, 40), F_EDITABLE | F_RIGHT | F_PASSWORD),
    Box(&PC::pppoeCheckButton, "pppoeCheckButton", F(620, 500, 90, 40)),

    // ---- e-mail alarm
    B(C::emailAlarmItemArray, 0, "email trigger", F(275, 500, 420, 40)),
    V(C::emailAlarmItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"),
    B(C::emailAlarmItemArray, 2, "motion sensitivity", F(275, 430, 420, 40)),
    K(C::emailAlarmItemArray, 3, F(510, 430, 180, 40), 23, F_DELEGATE | F_RIGHT),
    B(C::emailAlarmItemArray, 4, "motion", F(275, 360, 420, 40)),
    V(C::emailAlarmItemArray, 5, F(510, 360, 180, 40), 0),
    B(C::emailAlarmItemArray, 6, "pir", F(275, 320, 420, 40)),
    V(C::emailAlarmItemArray, 7, F(510, 320, 180, 40), 0),
    B(C::emailAlarmItemArray, 8, "schedule", F(275, 280, 420, 40)),
    V(C::emailAlarmItemArray, 9, F(510, 280, 180, 40), 0),
    B(C::emailAlarmItemArray, 10, "send email", F(275, 210, 420, 40)),
    V(C::emailAlarmItemArray, 11, F(560, 210, 90, 40), F_RIGHT, 0, kC, "enabled"),
    B(C::emailAlarmItemArray, 12, "recipient", F(275, 140, 420, 40)),
    K(C::emailAlarmItemArray, 13, F(510, 140, 180, 40), 33),
    B(C::emailAlarmItemArray, 14, "smtp settings", F(275, 100, 420, 40)),
    K(C::emailAlarmItemArray, 15, F(510, 100, 180, 40), 35),
    Box(&PC::emailTriggerCheckButton, "emailTriggerCheckButton", F(620, 500, 90, 40)),
    Box(&PC::sendEmailCheckButton, "sendEmailCheckButton", F(620, 210, 90, 40)),
    Box(&PC::emailAlarmMotionCheckButton, "emailAlarmMotionCheckButton", F(620, 360, 90, 40)),
    Box(&PC::emailAlarmPirCheckButton, "emailAlarmPirCheckButton", F(620, 320, 90, 40)),
    Box(&PC::emailAlarmScheduleCheckButton, "emailAlarmScheduleCheckButton", F(620, 280, 90, 40)),
    Box(&PC::useDefaultStmpSeverCheckButton, "useDefaultStmpSeverCheckButton", F(620, 500, 90, 40)),
    B(C::recipientItemArray, 0, "recipient1", F(275, 500, 420, 40)),
    V(C::recipientItemArray, 1, F(275, 500, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::recipientItemArray, 2, "recipient2", F(275, 460, 420, 40)),
    V(C::recipientItemArray, 3, F(275, 460, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::recipientItemArray, 4, "recipient3", F(275, 420, 420, 40)),
    V(C::recipientItemArray, 5, F(275, 420, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::SMTPItemArray, 0, "use default smtp server", F(275, 500, 420, 40)),
    V(C::SMTPItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"),
    B(C::SMTPItemArray, 2, "smtp server", F(275, 430, 420, 40)),
    V(C::SMTPItemArray, 3, F(275, 430, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::SMTPItemArray, 4, "smtp port", F(275, 390, 420, 40)),
    V(C::SMTPItemArray, 5, F(275, 390, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::SMTPItemArray, 6, "smtp username", F(275, 350, 420, 40)),
    V(C::SMTPItemArray, 7, F(275, 350, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::SMTPItemArray, 8, "smtp password", F(275, 310, 420, 40)),
    row(Kind::Secure, C::SMTPItemArray, 9, "", 0, F(275, 310, 420, 40), F_EDITABLE | F_RIGHT),
    Box(&PC::useDefaultStmpSeverCheckButton, "useDefaultStmpSeverCheckButton", F(620, 500, 90, 40)),  // again: in front of its row

    // ---- speaker alarm
    P(C::speakerAlarmItemArray, 0, "speaker alarm trigger", F(275, 500, 420, 40)),
    V(C::speakerAlarmItemArray, 1, F(510, 500, 180, 40), F_RIGHT),
    B(C::speakerAlarmItemArray, 2, "motion", F(275, 460, 420, 40)),
    V(C::speakerAlarmItemArray, 3, F(510, 460, 180, 40), F_RIGHT),
    B(C::speakerAlarmItemArray, 4, "pir", F(275, 420, 420, 40)),
    V(C::speakerAlarmItemArray, 5, F(510, 420, 180, 40), F_RIGHT),
    B(C::speakerAlarmItemArray, 6, "schedule", F(275, 380, 420, 40)),
    V(C::speakerAlarmItemArray, 7, F(510, 380, 180, 40), F_RIGHT),
    B(C::speakerAlarmItemArray, 8, "disable", F(275, 340, 420, 40)),
    V(C::speakerAlarmItemArray, 9, F(510, 340, 180, 40), F_RIGHT),
    B(C::speakerAlarmItemArray, 10, "alarm loop times", F(275, 300, 420, 40)),
    K(C::speakerAlarmItemArray, 11, F(510, 300, 180, 40), 51, F_DELEGATE | F_RIGHT),
    Box(&PC::speakerAlarmMotionCheckButton, "speakerAlarmMotionCheckButton", F(620, 460, 90, 40)),
    Box(&PC::speakerAlarmPirCheckButton, "speakerAlarmPirCheckButton", F(620, 420, 90, 40)),
    Box(&PC::speakerAlarmScheduleCheckButton, "speakerAlarmScheduleCheckButton", F(620, 380, 90, 40)),
    Box(&PC::speakerAlarmTriggerCheckButton, "speakerAlarmTriggerCheckButton", F(620, 340, 90, 40)),

    // ---- NAS/cloud (in its document): the rows are shown from the start, the page shows and hides
    // with its scroll view; the loader hides only the rows its options leave out.
    B(C::nasDropboxItemArray, 0, "nas", F(10, 740, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 1, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 2, "dropbox", F(10, 700, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 3, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 4, "record", F(10, 630, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 5, F(290, 628, 90, 40), F_RIGHT | F_SHOWN, 0, kNas, "enabled"),
    B(C::nasDropboxItemArray, 6, "always recording", F(10, 590, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 7, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 8, "schedule recording", F(10, 550, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 9, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 10, "by recording days", F(10, 480, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 11, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 12, "by disk space", F(10, 440, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 13, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 14, "keep recorded video for \t\t\t\t\t days", F(10, 370, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 15, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 16, "if free disk less than \t\t\t\t\t GB", F(10, 370, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 17, F(200, 370, 50, 40), F_EDITABLE | F_RIGHT | F_ID_VALIDATOR | F_SHOWN, 0, kNas),
    B(C::nasDropboxItemArray, 18, "circlar recording", F(10, 330, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 19, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 20, "stop recording", F(10, 290, 420, 40), 0, F_SHOWN, kNas),
    row(Kind::Placeholder, C::nasDropboxItemArray, 21, "", 0, kNoFrame, 0, kNas),
    B(C::nasDropboxItemArray, 22, "", F(10, 220, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 23, F(10, 220, 420, 40), F_SHOWN, 0, kNas),
    B(C::nasDropboxItemArray, 24, "use nas ip address", F(10, 150, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 25, F(10, 150, 420, 40), F_EDITABLE | F_RIGHT | F_SHOWN, 0, kNas),
    B(C::nasDropboxItemArray, 26, "shared folder name", F(10, 110, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 27, F(10, 110, 420, 40), F_EDITABLE | F_RIGHT | F_SHOWN, 0, kNas),
    B(C::nasDropboxItemArray, 28, "nas access account", F(10, 70, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 29, F(10, 70, 420, 40), F_EDITABLE | F_RIGHT | F_SHOWN, 0, kNas),
    B(C::nasDropboxItemArray, 30, "nas access password", F(10, 30, 420, 40), 0, F_SHOWN, kNas),
    V(C::nasDropboxItemArray, 31, F(10, 30, 420, 40), F_EDITABLE | F_RIGHT | F_PASSWORD | F_SHOWN, 0, kNas),
    Box(&PC::nasEnableCheckButton, "nasEnableCheckButton", F(350, 740, 90, 40), kNas, F_SHOWN),
    Box(&PC::dropboxEnableCheckButton, "dropboxEnableCheckButton", F(350, 700, 90, 40), kNas, F_SHOWN),
    Box(&PC::nasDropboxRecordTriggerCheckButton, "nasDropboxRecordTriggerCheckButton", F(350, 630, 90, 40), kNas, F_SHOWN),
    Box(&PC::nasDropboxAlwaysRecordingCheckButton, "nasDropboxAlwaysRecordingCheckButton", F(350, 590, 90, 40), kNas, F_SHOWN),
    Box(&PC::nasDropBoxScheduleRecordingCheckButton, "nasDropBoxScheduleRecordingCheckButton", F(350, 550, 90, 40), kNas, F_SHOWN),
    Box(&PC::byRecordingDaysEnableCheckButton, "byRecordingDaysEnableCheckButton", F(350, 480, 90, 40), kNas, F_SHOWN),
    Box(&PC::byDiskSpaceEnableCheckButton, "byDiskSpaceEnableCheckButton", F(350, 440, 90, 40), kNas, F_SHOWN),
    Box(&PC::nasDropBoxCirclarRecordingCheckButton, "nasDropBoxCirclarRecordingCheckButton", F(350, 330, 90, 40), kNas, F_SHOWN),
    Box(&PC::nasDropboxStopRecordingCheckButton, "nasDropboxStopRecordingCheckButton", F(350, 290, 90, 40), kNas, F_SHOWN),

    // ---- SD card
    B(C::sdCardItemArray, 0, "record", F(275, 500, 420, 40)),
    V(C::sdCardItemArray, 1, F(560, 500, 90, 40), F_RIGHT, 0, kC, "enabled"),
    B(C::sdCardItemArray, 2, "always recording", F(275, 460, 420, 40)),
    V(C::sdCardItemArray, 3, F(510, 460, 180, 40), 0),
    B(C::sdCardItemArray, 4, "schedule recording", F(275, 420, 420, 40)),
    V(C::sdCardItemArray, 5, F(510, 420, 180, 40), 0),
    B(C::sdCardItemArray, 6, "circlar recording", F(275, 350, 420, 40)),
    V(C::sdCardItemArray, 7, F(510, 350, 180, 40), 0),
    B(C::sdCardItemArray, 8, "stop recording", F(275, 310, 420, 40)),
    V(C::sdCardItemArray, 9, F(510, 310, 180, 40), 0),
    B(C::sdCardItemArray, 10, "status", F(275, 240, 420, 40)),
    V(C::sdCardItemArray, 11, F(510, 240, 180, 40), F_RIGHT),
    B(C::sdCardItemArray, 12, "recording state", F(275, 200, 420, 40)),
    V(C::sdCardItemArray, 13, F(510, 200, 180, 40), F_RIGHT),
    B(C::sdCardItemArray, 14, "capacity", F(275, 160, 420, 40)),
    V(C::sdCardItemArray, 15, F(510, 160, 180, 40), F_RIGHT),
    B(C::sdCardItemArray, 16, "used", F(275, 120, 420, 40)),
    V(C::sdCardItemArray, 17, F(510, 120, 180, 40), F_RIGHT),
    B(C::sdCardItemArray, 18, "available", F(275, 80, 420, 40)),
    V(C::sdCardItemArray, 19, F(510, 80, 180, 40), F_RIGHT),
    Box(&PC::recordTriggerCheckButton, "recordTriggerCheckButton", F(620, 500, 90, 40)),
    Box(&PC::alwaysRecordingCheckButton, "alwaysRecordingCheckButton", F(620, 460, 90, 40)),
    Box(&PC::scheduleRecordingCheckButton, "scheduleRecordingCheckButton", F(620, 420, 90, 40)),
    Box(&PC::circlarRecordingCheckButton, "circlarRecordingCheckButton", F(620, 350, 90, 40)),
    Box(&PC::stopRecordingCheckButton, "stopRecordingCheckButton", F(620, 310, 90, 40)),

    // ---- scheduling editor rows (framed by the layout)
    row(Kind::Clickable, C::scheduleItemArray, 0, "email alarm", 0, kNoFrame, 0, kSch),
    B(C::scheduleItemArray, 1, "motion trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 2, "pir trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 3, "temperature", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 4, "email schedule not support", kNoFrame, 0, F_GREY, kSch),
    row(Kind::Clickable, C::scheduleItemArray, 5, "speaker alarm", 0, kNoFrame, 0, kSch),
    B(C::scheduleItemArray, 6, "motion trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 7, "pir trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 8, "temperature", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 9, "speaker schedule not support", kNoFrame, 0, F_GREY, kSch),
    row(Kind::Clickable, C::scheduleItemArray, 10, "nas/cloud", 0, kNoFrame, 0, kSch),
    B(C::scheduleItemArray, 11, "motion trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 12, "pir trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 13, "continuous", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 14, "temperature", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 15, "nas/cloud schedule not support", kNoFrame, 0, F_GREY, kSch),
    row(Kind::Clickable, C::scheduleItemArray, 16, "SD card record", 0, kNoFrame, 0, kSch),
    B(C::scheduleItemArray, 17, "motion trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 18, "pir trigger", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 19, "continuous", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 20, "temperature", kNoFrame, 0, 0, kSch),
    B(C::scheduleItemArray, 21, "SD card schedule not support", kNoFrame, 0, F_GREY, kSch),
    B(C::scheduleItemArray, 22, "time period", kNoFrame, TAG_SCHEDULE_TIME_PERIOD, F_DELEGATE, kSch),
    B(C::scheduleWeekDayItemArray, 0, "sunday", F(275, 330, 420, 40)),
    B(C::scheduleWeekDayItemArray, 1, "monday", F(275, 290, 420, 40)),
    B(C::scheduleWeekDayItemArray, 2, "tuesday", F(275, 250, 420, 40)),
    B(C::scheduleWeekDayItemArray, 3, "wednesday", F(275, 210, 420, 40)),
    B(C::scheduleWeekDayItemArray, 4, "thursday", F(275, 170, 420, 40)),
    B(C::scheduleWeekDayItemArray, 5, "friday", F(275, 130, 420, 40)),
    B(C::scheduleWeekDayItemArray, 6, "saturday", F(275, 90, 420, 40)),
    Name(B(C::Count, -1, "", F(350, 500, 250, 40), TAG_SCHEDULE_START_TIME, F_DELEGATE | F_CENTER | F_BLUE),
         Named::startTimeText),
    Name(B(C::Count, -1, "", F(350, 460, 250, 40), TAG_SCHEDULE_END_TIME, F_DELEGATE | F_CENTER), Named::endTimeText),
    BoxAt(100 + 0, F(620, 330, 90, 40), kC),
    BoxAt(100 + 1, F(620, 290, 90, 40), kC),
    BoxAt(100 + 2, F(620, 250, 90, 40), kC),
    BoxAt(100 + 3, F(620, 210, 90, 40), kC),
    BoxAt(100 + 4, F(620, 170, 90, 40), kC),
    BoxAt(100 + 5, F(620, 130, 90, 40), kC),
    BoxAt(100 + 6, F(620, 90, 90, 40), kC),
    BoxAt(BOX_EMAIL_MOTION, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_EMAIL_PIR, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_EMAIL_TEMPERATURE, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SPEAKER_MOTION, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SPEAKER_PIR, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SPEAKER_TEMPERATURE, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_NAS_MOTION, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_NAS_PIR, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_NAS_TEMPERATURE, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_NAS_CONTINUOUS, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SD_MOTION, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SD_PIR, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SD_TEMPERATURE, kNoFrame, kSch, F_NO_FRAME),
    BoxAt(BOX_SD_CONTINUOUS, kNoFrame, kSch, F_NO_FRAME),

    // ---- date/time
    P(C::dateTimeItemArray, 0, "time zone", F(275, 500, 420, 40)),
    B(C::dateTimeItemArray, 1, "", F(275, 460, 420, 40), TAG_DATE_TIME_ZONE, F_DELEGATE),
    P(C::dateTimeItemArray, 2, "current time", F(275, 420, 420, 40)),
    B(C::dateTimeItemArray, 3, "", F(275, 380, 420, 40)),
    P(C::dateTimeItemArray, 4, "system up time", F(275, 340, 420, 40)),
    B(C::dateTimeItemArray, 5, "", F(275, 300, 420, 40)),
    B(C::timeZoneItemArray, 0, "daylight saving time", F(275, 430, 420, 40)),
    B(C::timeZoneItemArray, 1, "start time", F(275, 390, 420, 40), TAG_DAYLIGHT_START, F_DELEGATE),
    B(C::timeZoneItemArray, 2, "end time", F(275, 350, 420, 40), TAG_DAYLIGHT_END, F_DELEGATE),
    Cb(&PC::comboBox_TimeZone, "comboBox_TimeZone", F(275, 500, 400, 26), COMBO_TIME_ZONE),
    Cb(&PC::comboBox_DaylightTimeWeek, "comboBox_DaylightTimeWeek", F(310, 500, 100, 26), COMBO_DAYLIGHT_WEEK),
    Cb(&PC::comboBox_DaylightTimeDay, "comboBox_DaylightTimeDay", F(430, 500, 100, 26), COMBO_DAYLIGHT_DAY),
    Cb(&PC::comboBox_DaylightTimeMonth, "comboBox_DaylightTimeMonth", F(550, 500, 100, 26), COMBO_DAYLIGHT_MONTH),
    Box(&PC::daylightSavingTimeCheckButton, "daylightSavingTimeCheckButton", F(620, 430, 90, 40)),

    // ---- upgrade
    B(C::upgradeItemArray, 0, "ftp server", F(275, 500, 420, 40)),
    V(C::upgradeItemArray, 1, F(275, 500, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::upgradeItemArray, 2, "username", F(275, 460, 420, 40)),
    V(C::upgradeItemArray, 3, F(275, 460, 420, 40), F_EDITABLE | F_RIGHT),
    B(C::upgradeItemArray, 4, "password", F(275, 420, 420, 40)),
    V(C::upgradeItemArray, 5, F(275, 420, 420, 40), F_EDITABLE | F_RIGHT | F_PASSWORD),
    B(C::upgradeItemArray, 6, "firmware name", F(275, 380, 420, 40)),
    V(C::upgradeItemArray, 7, F(275, 380, 420, 40), F_EDITABLE | F_RIGHT),
};

}  // namespace

// Hands out the whole table as a read-only view over static storage, so the span stays valid for
// the life of the program. Callers see the rows in the order written above, and the row count is
// fixed at compile time.
std::span<const PanelRow> panelControlRows() { return kRows; }

}  // namespace ostrel::panel
