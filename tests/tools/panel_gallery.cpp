// panel_gallery: the real settings panel, with the application's string table and pictures, walked
// through every tab of every node kind and every camera-setting page, one PNG per state, plus the
// schedule editor's distinct layouts, plus every picture of the viewer's catalogue in each of its
// states (a button picture also disabled); ImageMagick's `montage` puts each series on one sheet.
//
//   tests/xvfb/run -s "-screen 0 1280x900x24" panel_gallery -platform xcb [--out DIR]
//
// With --serve it shows one panel window instead, says "ready" once the X server has it on the
// screen (exposed), and takes commands on standard input, one a line:
// "show <state>" lays out a state and answers "shown <state>" once it is on the screen; "sync"
// answers "synced" once every event the X server sent before it has been handled; "quit" ends. Every handler call the panel makes is written as "call <line>" as it happens. In serve
// mode each control of kNamedControls titles its own native window (QT_USE_NATIVE_WINDOWS=1), so
// a window-tree listing finds it by name. A test tool only: not installed with the viewer.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QStringListModel>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/panel_fake_logic.h"
#include "pictures/pictures.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/schedule_layout.h"
#include "settings/panel/setting_panel.h"

using namespace ostrel::panel;
using ostrel::panel::testing::FakePanelLogic;

namespace {

constexpr int kSpeakerModel = 23;  // speaker, PIR, SD card and Wi-Fi by the model predicates
constexpr int32_t kCloudFeature = 0x400;

void setValue(QWidget *w, const QString &text) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
  else if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
  else if (auto *b = qobject_cast<BorderedLabel *>(w)) b->setText(text);
}

template <size_t N>
void showAll(const std::array<QWidget *, N> &a, size_t from = 0, size_t to = N) {
  for (size_t i = from; i < to && i < N; ++i) a[i]->show();
}

template <size_t N>
void fill(const std::array<QWidget *, N> &a, std::initializer_list<std::pair<size_t, const char *>> values) {
  for (const auto &[entry, text] : values) setValue(a[entry], QString::fromUtf8(text));
}

class Gallery {
 public:
  explicit Gallery(bool cloud) {
    PanelEnv env = PanelEnv::application();
    // No engine behind the gallery: the camera knows a temperature sensor, and the temperature
    // request goes nowhere.
    env.makeTicker = [] { return std::make_unique<ManualTicker>(); };
    env.functionBits = [](const QString &) {
      return std::optional<ostrel::link::CamInfo::FunctionBits>(ostrel::link::CamInfo::FunctionBits{0, 1, 0, 0, 0, 0, 0});
    };
    env.beginTemperatureExchange = [](const QString &camID) {
      return ostrel::link::SettingsTicket{camID, {159}, -1, 1};
    };
    env.getTemperatureRecord = [](const QString &) { return 0; };
    env.setAddCameraState = [](bool) {};
    panel = std::make_unique<SettingPanel>(&logic, std::move(env));
    panel->setWindowTitle("panel_gallery");
    panel->resize(int(kContentWidth), int(kContentHeight));
    cloud_ = cloud;
  }

  PanelControls &c() { return panel->controls(); }

  void node(int kind) {
    auto n = std::make_shared<SimplePanelNode>();
    n->name_ = kind == 0 ? "Front door" : kind == 2 ? "camera list" : "Garden";
    n->camID_ = kind == 0 ? "123456789" : "";
    n->password_ = QString("secret");
    n->camModel_ = kind == 0 ? kSpeakerModel : 0;
    n->features_ = kind == 0 && cloud_ ? kCloudFeature : 0;
    panel->setNodeData(n);
    panel->showTabButton(kind);
  }

  // The camera-setting tab after the administrator login: the four group headers.
  void cameraSetting() {
    node(0);
    panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
    for (size_t g = 0; g < c().cameraSettingTable.size(); ++g) {
      setSpecFrame(c().cameraSettingTable[g], {30, 500 - 40.0 * double(g), 200, 40});
      c().cameraSettingTable[g]->show();
    }
  }

  // A group of the page list opened as its header's click opens it.
  void openGroup(int group) {
    auto header = [&](int g, double y) { setSpecFrame(c().cameraSettingTable[size_t(g)], {30, y, 200, 40}); };
    auto item = [&](int p, double y) {
      setSpecFrame(c().cameraSettingTable2[size_t(p)], {30, y, 200, 40});
      c().cameraSettingTable2[size_t(p)]->show();
    };
    for (QWidget *w : c().cameraSettingTable2) w->hide();
    if (group == 1) {
      for (int p = 0; p < 3; ++p) item(p, 420 - 40.0 * p);
      header(2, 300);
      header(3, 260);
    } else if (group == 2) {
      const PanelFlags &f = panel->flags();
      double y = 380;
      item(3, y);
      if (f.speaker_supported) item(4, y -= 40);
      if (f.dropbox_supported) item(10, y -= 40);
      if (f.sdcard_supported) item(5, y -= 40);
      item(6, y -= 40);
      header(3, y - 40);
    } else if (group == 3) {
      for (int g = 0; g < 4; ++g) header(g, 500 - 40.0 * g);
      for (int p = 7; p < 10; ++p) item(p, 620 - 40.0 * p);
    }
  }

  // A page item's page: its group's pages hidden, the title line and the update button shown.
  void openPage(int code, const char *titleKey) {
    for (int hide : {10, 12, 13, 14, 20, 15, 16, 17, 18}) panel->hideUIComponent(hide);
    c().cameraSettingTitle->setText(QString::fromUtf8(titleKey));
    c().cameraSettingTitle->show();
    setSpecFrame(c().updateButton, kUpdateFramePage);
    c().updateButton->show();
    panel->state().replyType = code;
  }

  FakePanelLogic logic;
  std::unique_ptr<SettingPanel> panel;
  QStringListModel wifiModel{QStringList{"Home", "Office 5G", "Guest", "other"}};

 private:
  bool cloud_ = false;
};

struct State {
  std::string name;
  std::function<void(Gallery &)> apply;
};

// Every page of the camera-setting tab, shown as its loader shows it, with sample values.
std::vector<State> pageStates() {
  std::vector<State> s;
  s.push_back({"camera_setting_headers", [](Gallery &g) { g.cameraSetting(); }});
  s.push_back({"page_information", [](Gallery &g) {
                 g.cameraSetting();
                 auto &c = g.c();
                 fill(c.informationItemArray, {{1, "registered"}, {3, "wired"}, {5, "192.168.1.20"},
                                               {7, "00:11:22:33:44:55"}, {9, "00:11:22:33:44:56"}});
                 showAll(c.informationItemArray);
               }});
  s.push_back({"page_wired_network", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(1);
                 g.openPage(SETTING_PAGE_WIRED_NETWORK, "wired network");
                 auto &c = g.c();
                 c.wiredStateSegmentedControl->setSelectedSegment(1);
                 c.wiredStateSegmentedControl->show();
                 fill(c.wiredNetworkItemArray, {{1, "192.168.1.20"}, {3, "255.255.255.0"}, {5, "192.168.1.1"},
                                                {7, "192.168.1.1"}, {9, "8.8.8.8"}});
                 showAll(c.wiredNetworkItemArray);
               }});
  s.push_back({"page_wifi_network", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(1);
                 g.openPage(SETTING_PAGE_WIFI_NETWORK, "wifi network");
                 auto &c = g.c();
                 showAll(c.wifiNetworkItemArray);
                 c.wifiCheckButton->setChecked(true);
                 c.wifiCheckButton->show();
                 c.wifiListOutlineView->setModel(&g.wifiModel);
                 setSpecFrame(c.wifiListScrollView, {275, 100, 420, 390});
                 c.wifiListScrollView->show();
                 SettingPanel::placeRowArrow(c.wifiListOutlineView, c.wifiIPSettingButton, 1, 360);
               }});
  s.push_back({"page_wifi_other", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(1);
                 g.openPage(SETTING_PAGE_WIFI_NETWORK, "wifi network");
                 setValue(g.c().wifiSecurityArray[1], "Hidden network");
                 showAll(g.c().wifiSecurityArray);
               }});
  s.push_back({"page_advance", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(1);
                 g.openPage(SETTING_PAGE_ADVANCE, "advance");
                 auto &c = g.c();
                 fill(c.advanceItemArray, {{3, "user@isp"}, {5, "secret"}});
                 showAll(c.advanceItemArray);
                 c.pppoeCheckButton->setChecked(true);
                 c.pppoeCheckButton->show();
               }});
  s.push_back({"page_email_alarm", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_EMAIL_ALARM, "email alarm");
                 auto &c = g.c();
                 fill(c.emailAlarmItemArray, {{3, "5(Medium)"}, {13, "a@example.org"}, {15, "default"}});
                 showAll(c.emailAlarmItemArray);
                 for (QCheckBox *b : {c.emailTriggerCheckButton, c.sendEmailCheckButton, c.emailAlarmMotionCheckButton,
                                      c.emailAlarmPirCheckButton, c.emailAlarmScheduleCheckButton}) {
                   b->setChecked(b != c.emailAlarmScheduleCheckButton);
                   b->show();
                   b->raise();
                 }
               }});
  s.push_back({"page_email_recipients", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_EMAIL_ALARM, "email alarm");
                 fill(g.c().recipientItemArray, {{1, "a@example.org"}, {3, "b@example.org"}});
                 showAll(g.c().recipientItemArray);
               }});
  s.push_back({"page_email_smtp", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_EMAIL_ALARM, "email alarm");
                 auto &c = g.c();
                 fill(c.SMTPItemArray, {{3, "smtp.example.org"}, {5, "25"}, {7, "camera"}, {9, "secret"}});
                 showAll(c.SMTPItemArray);
                 c.useDefaultStmpSeverCheckButton->show();
                 c.useDefaultStmpSeverCheckButton->raise();
               }});
  s.push_back({"page_speaker_alarm", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_SPEAKER_ALARM, "speaker alarm");
                 auto &c = g.c();
                 fill(c.speakerAlarmItemArray, {{11, "3"}});
                 showAll(c.speakerAlarmItemArray);
                 for (QCheckBox *b : {c.speakerAlarmMotionCheckButton, c.speakerAlarmPirCheckButton,
                                      c.speakerAlarmScheduleCheckButton, c.speakerAlarmTriggerCheckButton})
                   b->show();
                 c.speakerAlarmTestButton->show();
               }});
  s.push_back({"page_nas_cloud", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_NAS_CLOUD, "nas/cloud");
                 auto &c = g.c();
                 fill(c.nasDropboxItemArray, {{17, "30"}, {23, "connected"}, {25, "192.168.1.5"}, {27, "camera"}});
                 // Rows 7 and 8 share one place: the page shows the one its choice of limit needs.
                 showAll(c.nasDropboxItemArray);
                 c.nasDropboxItemArray[14]->hide();
                 c.nas_cloudStorageScrollView->show();
                 c.nas_cloudStorageScrollView->ensureVisible(0, 0);
               }});
  s.push_back({"page_sd_card", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_SD_CARD, "SD card");
                 auto &c = g.c();
                 fill(c.sdCardItemArray, {{11, "inserted"}, {13, "recording"}, {15, "29.7 GB"}, {17, "3.1 GB"},
                                          {19, "26.6 GB"}});
                 showAll(c.sdCardItemArray);
                 for (QCheckBox *b : {c.recordTriggerCheckButton, c.alwaysRecordingCheckButton,
                                      c.scheduleRecordingCheckButton, c.circlarRecordingCheckButton,
                                      c.stopRecordingCheckButton})
                   b->show();
               }});
  s.push_back({"page_scheduling_editor", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_SCHEDULING, "edit schedule");
                 PanelFlags &f = g.panel->flags();
                 f.isTemperatureSupport = f.isEmailScheduleEnabled = f.isSpeakerScheduleEnabled = true;
                 f.isNasCloudShcedulEnable = f.isSdCardScheduleEnabled = true;
                 g.panel->showSchedulingUI();
               }});
  s.push_back({"page_scheduling_times", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(2);
                 g.openPage(SETTING_PAGE_SCHEDULING, "every week");
                 auto &c = g.c();
                 c.startTimeText->setText("start time : 08:00");
                 c.endTimeText->setText("end time : 18:30");
                 c.startTimeText->show();
                 c.endTimeText->show();
                 showAll(c.scheduleWeekDayItemArray);
                 for (size_t i = 0; i < c.weekDayBoxes.size(); ++i) {
                   c.weekDayBoxes[i]->setChecked(i >= 1 && i <= 5);
                   c.weekDayBoxes[i]->show();
                 }
                 setSpecFrame(c.datePicker, kDatePickerFrameTime);
                 c.datePicker->setDisplayFormat("HH:mm");
                 c.datePicker->show();
               }});
  s.push_back({"page_date_time", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(3);
                 g.openPage(SETTING_PAGE_DATE_TIME, "date/time");
                 fill(g.c().dateTimeItemArray, {{1, "(GMT+00:00) London"}, {3, "2026-12-13 04:00:00"}, {5, "3 days"}});
                 showAll(g.c().dateTimeItemArray);
               }});
  s.push_back({"page_time_zone", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(3);
                 g.openPage(SETTING_PAGE_DATE_TIME, "date/time");
                 auto &c = g.c();
                 showAll(c.timeZoneItemArray);
                 c.daylightSavingTimeCheckButton->setChecked(true);
                 c.daylightSavingTimeCheckButton->show();
                 c.comboBox_TimeZone->show();
               }});
  s.push_back({"page_daylight_start", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(3);
                 g.openPage(SETTING_PAGE_DATE_TIME, "start time");
                 auto &c = g.c();
                 for (QComboBox *b : {c.comboBox_DaylightTimeWeek, c.comboBox_DaylightTimeDay, c.comboBox_DaylightTimeMonth})
                   b->show();
               }});
  s.push_back({"page_upgrade", [](Gallery &g) {
                 g.cameraSetting();
                 g.openGroup(3);
                 g.openPage(SETTING_PAGE_UPGRADE, "upgrade");
                 auto &c = g.c();
                 fill(c.upgradeItemArray, {{1, "ftp.example.org"}, {3, "anonymous"}, {7, "fw-1.2.3.bin"}});
                 showAll(c.upgradeItemArray);
                 c.checkFirmwareButton->show();
               }});
  return s;
}

// Every tab a node kind offers, opened in turn; the video tab also with each of its groups.
std::vector<State> tabStates() {
  std::vector<State> s;
  static const char *kTabNames[kTabCount] = {"new_folder", "new_camera", "id_password", "stream",
                                             "video", "camera_setting", "temperature_chart", "rename_folder"};
  struct Kind {
    int kind;
    const char *name;
    std::vector<int> tabs;
  };
  for (const Kind &k : {Kind{0, "camera", {2, 3, 4, 5, 6}}, Kind{1, "folder", {0, 1, 7}}, Kind{2, "list_root", {0, 1}},
                        Kind{4, "lan_result", {}}}) {
    s.push_back({std::string("kind_") + k.name, [kind = k.kind](Gallery &g) { g.node(kind); }});
    for (int tab : k.tabs)
      s.push_back({std::string("kind_") + k.name + "_tab" + std::to_string(tab) + "_" + kTabNames[tab],
                   [kind = k.kind, tab](Gallery &g) {
                     g.node(kind);
                     g.panel->functionTabClicked(tab);
                   }});
  }
  s.push_back({"kind_camera_tab3_stream_rows", [](Gallery &g) {
                 g.node(0);
                 g.panel->functionTabClicked(SETTING_TAB_STREAM);
                 auto &c = g.c();
                 c.progressIndicator->stopAnimation();
                 c.progressIndicator->hide();
                 fill(c.streamSettingTable, {{1, "2 Mbps"}, {5, "1280x720"}, {7, "25"}});
                 showAll(c.streamSettingTable);
                 for (QCheckBox *b : {c.autoCheckButton, c.microphoneCheckButton}) {
                   b->show();
                   b->raise();
                 }
               }});
  auto videoGroup = [](Gallery &g) {
    g.node(0);
    g.panel->functionTabClicked(SETTING_TAB_VIDEO);
    auto &c = g.c();
    c.progressIndicator->stopAnimation();
    c.progressIndicator->hide();
    showAll(c.videoSettingTable);
  };
  s.push_back({"kind_camera_tab4_video_rows", [videoGroup](Gallery &g) {
                 videoGroup(g);
                 auto &c = g.c();
                 fill(c.videoItemArray, {{1, "color"}, {3, "5"}, {5, "5"}, {7, "normal"}, {9, "outdoor 50Hz"},
                                         {11, "frame rate"}});
                 showAll(c.videoItemArray);
                 c.timeDisplayCheckButton->show();
                 c.videoFlipCheckButton->show();
               }});
  s.push_back({"kind_camera_tab4_control_rows", [videoGroup](Gallery &g) {
                 videoGroup(g);
                 fill(g.c().controlItemArray, {{1, "on"}, {3, "5(Medium)"}});
                 showAll(g.c().controlItemArray);
               }});
  s.push_back({"kind_camera_tab4_night_mode", [videoGroup](Gallery &g) {
                 videoGroup(g);
                 auto &c = g.c();
                 c.currentStatusText->setText("day");
                 c.nightModeTitle->setText("schedule");
                 for (QWidget *w : std::initializer_list<QWidget *>{
                          c.currentStatusText, c.ledNumberText, c.nightModeTitle, c.scheduleText, c.comboBox_LedNumber,
                          c.comboBox_beginHour, c.comboBox_beginMinute, c.comboBox_endHour, c.comboBox_endMinute})
                   w->show();
               }});
  s.push_back({"kind_camera_tab4_camera_info", [videoGroup](Gallery &g) {
                 videoGroup(g);
                 fill(g.c().camInfoItemArray, {{1, "23"}, {3, "1.2.3"}});
                 showAll(g.c().camInfoItemArray);
               }});
  return s;
}

// The states serve mode offers to the screen tests.
std::map<std::string, std::function<void(Gallery &)>> serveStates() {
  std::map<std::string, std::function<void(Gallery &)>> m;
  for (const State &s : pageStates()) m[s.name] = s.apply;
  for (const State &s : tabStates()) m[s.name] = s.apply;
  // Every flag off: the e-mail and SD card sections disabled, their not-supported rows grey.
  m["scheduling_all_off"] = [](Gallery &g) {
    g.cameraSetting();
    g.openGroup(2);
    g.openPage(SETTING_PAGE_SCHEDULING, "edit schedule");
    g.panel->flags() = PanelFlags{};
    g.panel->showSchedulingUI();
  };
  return m;
}

// Controls whose native windows carry their names in serve mode.
struct NamedControl {
  const char *name;
  std::function<QWidget *(PanelControls &)> get;
};
const std::vector<NamedControl> &namedControls() {
  static const std::vector<NamedControl> k = {
      {"tabTitle", [](PanelControls &c) -> QWidget * { return c.tabTitle; }},
      {"updateButton", [](PanelControls &c) -> QWidget * { return c.updateButton; }},
      {"cameraSettingTitle", [](PanelControls &c) -> QWidget * { return c.cameraSettingTitle; }},
      {"header0", [](PanelControls &c) { return c.cameraSettingTable[0]; }},
      {"header2", [](PanelControls &c) { return c.cameraSettingTable[2]; }},
      {"item13", [](PanelControls &c) { return c.cameraSettingTable2[3]; }},
      {"item16", [](PanelControls &c) { return c.cameraSettingTable2[6]; }},
      {"email0", [](PanelControls &c) { return c.emailAlarmItemArray[0]; }},
      {"email2", [](PanelControls &c) { return c.emailAlarmItemArray[2]; }},
      {"email3", [](PanelControls &c) { return c.emailAlarmItemArray[3]; }},
      {"email10", [](PanelControls &c) { return c.emailAlarmItemArray[10]; }},
      {"email15", [](PanelControls &c) { return c.emailAlarmItemArray[15]; }},
      {"emailTriggerCheckButton", [](PanelControls &c) -> QWidget * { return c.emailTriggerCheckButton; }},
      {"sendEmailCheckButton", [](PanelControls &c) -> QWidget * { return c.sendEmailCheckButton; }},
      {"startTimeText", [](PanelControls &c) -> QWidget * { return c.startTimeText; }},
  };
  return k;
}

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

int serve(Gallery &g) {
  auto states = serveStates();
  g.panel->move(40, 30);
  g.panel->show();
  settle();
  // Ready once the X server has mapped the window and said so (exposed): what is painted before
  // that reaches no screen, and a click aimed at it lands on the root window.
  QElapsedTimer exposing;
  exposing.start();
  while (!(g.panel->windowHandle() != nullptr && g.panel->windowHandle()->isExposed()) && exposing.elapsed() < 50000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  if (g.panel->windowHandle() == nullptr || !g.panel->windowHandle()->isExposed()) {
    std::cerr << "the panel's window was never exposed" << std::endl;
    return 1;
  }
  // Every handler call, as it happens.
  size_t printed = 0;
  QTimer calls;
  QObject::connect(&calls, &QTimer::timeout, [&] {
    for (; printed < g.logic.calls.size(); ++printed) std::cout << "call " << g.logic.calls[printed] << std::endl;
  });
  calls.start(10);
  auto handle = [&g, &states, &printed](const std::string &line) {
    if (line == "quit") {
      QApplication::quit();
      return;
    }
    if (line == "sync") {
      // Whatever the X server sent before this command has arrived and been handled.
      QApplication::sync();
      settle();
      for (; printed < g.logic.calls.size(); ++printed) std::cout << "call " << g.logic.calls[printed] << std::endl;
      std::cout << "synced" << std::endl;
      return;
    }
    if (line.rfind("show ", 0) != 0) {
      std::cout << "error unknown command " << line << std::endl;
      return;
    }
    const std::string name = line.substr(5);
    auto it = states.find(name);
    if (it == states.end()) {
      std::cout << "error unknown state " << name << std::endl;
      return;
    }
    it->second(g);
    settle();
    // Asking for a window id makes a widget native: only where every widget already is.
    const bool native = qEnvironmentVariableIsSet("QT_USE_NATIVE_WINDOWS");
    for (const NamedControl &n : native ? namedControls() : std::vector<NamedControl>{}) {
      QWidget *w = n.get(g.panel->controls());
      if (!w || w->isHidden()) continue;
      w->winId();
      if (QWindow *win = w->windowHandle()) win->setTitle(QString("panel_gallery.") + n.name);
    }
    g.panel->repaint();
    settle();
    QApplication::sync();
    g.logic.clear();
    printed = 0;
    std::cout << "shown " << name << std::endl;
  };
  // Commands run one after the other on the GUI thread: the event processing inside one command
  // must not start the next.
  std::mutex mutex;
  std::deque<std::string> pending;
  bool busy = false;
  auto drain = [&] {
    if (busy) return;
    busy = true;
    for (;;) {
      std::string line;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) break;
        line = std::move(pending.front());
        pending.pop_front();
      }
      handle(line);
    }
    busy = false;
  };
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(line);
      }
      QMetaObject::invokeMethod(qApp, drain);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back("quit");
    }
    QMetaObject::invokeMethod(qApp, drain);
  });
  std::cout << "ready" << std::endl;
  const int rc = QApplication::exec();
  reader.detach();
  return rc;
}

// `scale` shrinks each picture on the sheet (the full-size pictures stay in `dir`): ImageMagick
// holds a sheet at 16 bits a channel, and a full-size sheet of every schedule layout outgrows its
// memory limit and spills hundreds of megabytes into the temporary folder.
bool montage(const QString &dir, const QString &sheet, const QString &tile, const QString &scale) {
  QStringList files = QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name);
  if (files.isEmpty()) return false;
  auto run = [&](const QStringList &labels) {
    QStringList args = labels;
    args << "-background" << "#303030" << "-resize" << scale;
    for (const QString &f : files) args << QDir(dir).filePath(f);
    args << "-tile" << tile << "-geometry" << "+4+4" << "-depth" << "8" << sheet;
    return QProcess::execute("montage", args);
  };
  // Each picture titled with its file name; without the font, untitled.
  int rc = run({"-label", "%t", "-font", "DejaVu-Sans", "-pointsize", "11", "-fill", "white"});
  if (rc != 0) rc = run({});
  if (rc != 0) std::cerr << "panel_gallery: montage failed for " << sheet.toStdString() << " (" << rc << ")\n";
  return rc == 0;
}

// Every picture of the catalogue at its own size, and a button picture's disabled form beside it.
// Returns how many were written, -1 when one could not be.
int writePictures(const QString &dir) {
  using ostrel::pictures::Form;
  using ostrel::pictures::Look;
  const qreal dpr = qApp->devicePixelRatio();
  int n = 0;
  for (const ostrel::pictures::Picture &p : ostrel::pictures::catalogue()) {
    std::vector<std::pair<Form, QString>> forms = {{p.form, QString()}};
    if (p.look != Look::Art && p.form != Form::Disabled) forms.push_back({Form::Disabled, QStringLiteral("-disabled")});
    for (const auto &[form, mark] : forms) {
      QString name = QString::fromUtf8(p.name.data(), qsizetype(p.name.size()));
      name.replace(QLatin1Char('.'), QLatin1Char('_'));
      const QString file = QString("%1/%2_%3%4.png").arg(dir).arg(++n, 3, 10, QChar('0')).arg(name, mark);
      // On the list's dark colour, as the pictures are seen.
      QImage picture = ostrel::pictures::render(p, QSize(p.width, p.height), dpr, form);
      picture.setDevicePixelRatio(1);  // the sheet shows device pixels
      QImage sheet(picture.size(), QImage::Format_RGB32);
      sheet.fill(QColor(0x16, 0x1B, 0x22));
      QPainter painter(&sheet);
      painter.drawImage(0, 0, picture);
      painter.end();
      if (picture.isNull() || !sheet.save(file)) {
        std::cerr << "panel_gallery: cannot write " << file.toStdString() << "\n";
        return -1;
      }
    }
  }
  return n;
}

int gallery(Gallery &g, const QString &out) {
  const QString statesDir = out + "/states", layoutsDir = out + "/schedule_layouts", picturesDir = out + "/pictures";
  for (const QString &dir : {statesDir, layoutsDir, picturesDir}) {
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
  }
  const int pictures = writePictures(picturesDir);
  if (pictures < 0) return 1;
  g.panel->show();
  settle();

  std::vector<State> all = tabStates();
  for (State &s : pageStates()) all.push_back(std::move(s));
  int n = 0;
  for (const State &s : all) {
    s.apply(g);
    settle();
    const QString file = QString("%1/%2_%3.png").arg(statesDir).arg(++n, 2, 10, QChar('0')).arg(QString::fromStdString(s.name));
    if (!g.panel->grab().save(file)) {
      std::cerr << "panel_gallery: cannot write " << file.toStdString() << "\n";
      return 1;
    }
  }

  // The schedule editor's document for every distinct layout of the 256 flag combinations.
  g.cameraSetting();
  std::vector<ScheduleLayout> seen;
  for (unsigned bits = 0; bits < 256; ++bits) {
    const ScheduleLayout layout = computeScheduleLayout(ScheduleFlags::fromBits(bits));
    // Layouts are told apart by where things stand; two classes may give the same page.
    if (std::any_of(seen.begin(), seen.end(), [&](const ScheduleLayout &l) {
          return l.rowY == layout.rowY && l.boxY == layout.boxY;
        }))
      continue;
    seen.push_back(layout);
    g.panel->apply(layout);
    settle();
    const QString file = QString("%1/%2_class%3_flags%4.png")
                             .arg(layoutsDir)
                             .arg(seen.size(), 2, 10, QChar('0'))
                             .arg(layout.capabilityClass)
                             .arg(bits, 2, 16, QChar('0'));
    // The document is transparent: it is drawn over the camera-setting background's colour.
    QWidget *doc = g.c().schedulingView;
    QPixmap picture(doc->size());
    picture.fill(QColor(0x1F, 0x31, 0x2F));
    doc->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    if (!picture.save(file)) {
      std::cerr << "panel_gallery: cannot write " << file.toStdString() << "\n";
      return 1;
    }
  }
  std::cout << "panel_gallery: " << all.size() << " states, " << seen.size() << " schedule layouts, " << pictures
            << " pictures in " << out.toStdString() << std::endl;
  // The large pictures (splash, backgrounds) shrink to a thumbnail; the buttons keep their size.
  const bool ok = montage(statesDir, out + "/panel_states.png", "6x", "75%") &&
                  montage(layoutsDir, out + "/schedule_layouts.png", "13x", "50%") &&
                  montage(picturesDir, out + "/pictures.png", "10x", "160x160>");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);  // takes -platform and the other Qt options
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QString out = "panel_gallery";
  bool serveMode = false;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--serve") serveMode = true;
    else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else {
      std::cerr << "usage: panel_gallery [-platform xcb] [--out DIR] [--serve]\n";
      return 2;
    }
  }
  // The camera shown in serve mode has no cloud recording, so the page list's items stand where
  // they were built.
  Gallery g(!serveMode);
  return serveMode ? serve(g) : gallery(g, out);
}
