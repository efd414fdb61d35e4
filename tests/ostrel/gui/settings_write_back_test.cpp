// Every page of the settings panel and every sheet of the settings window writes back what it read.
//
// The viewer is the one the program wires (ViewerWiring, in the test's process, the engine inside
// it). The simulated settings camera on 127.0.0.2:11110 keeps what it is told and holds values
// chosen off the viewer's lists: a 640x360 picture a model-110 camera does not list, 1000 kbit/s,
// 17 frames a second, a status LED, motion, sharpness and low light past their lists, unusual
// schedules and the longest names. It announces itself on the LAN when it starts (from
// 127.0.0.2, which a veth on 127.0.0.3/24 makes a neighbour), so the engine's jobs go straight to
// it. Each row opens its page as a user does (clicks on the camera list, the tabs and the page
// list, the credentials typed into the prompt), presses Update without touching anything, and
// compares what the camera holds afterwards with what it held before, field by field.
//
// Left out: the pages whose write is an action with nothing read back (reboot, firmware upgrade,
// SD-card format, the alarm test, the Wi-Fi scan and join, and the settings window's Wi-Fi sheet,
// whose Update means "take the address by DHCP"); the pages that write nothing to the camera
// (information, temperature chart, the panel's ID/password tab and the window's ID/PW page, which
// edit the camera list).
//
// The rows marked OffList load a camera whose values no list of the page holds (an hour of 24 and
// a minute of 75 and seven lamps for night mode, a fifth week, a weekday 7 and a month 12 for
// daylight saving, a motion sensitivity of 15, 12 alarm loops): the page shows each as itself
// (a list it opens holds it on a row of its own, selected), and the untouched write gives it back.
//
// The rows marked Changed make one change as a user does, and the camera must then hold what it
// held with that change alone (the video window's flip of 3, shown as "flip", chosen "normal").
//
// On the way, what the user sees: every success carries the information icon; the schedule
// lists draw each row's text once; unselected radio buttons and unticked check boxes show on the
// dark windows; the stream tab's size is in the font of its neighbours; the video window's flip of
// 3 shows the "flip" row and its labels carry the capitals of their neighbours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/viewer_wiring.h"
#include "base/config.h"
#include "ostrel/gui/gui_test_support.h"
#include "peers/lan_camera.h"
#include "peers/settings_camera.h"
#include "settings/core/admin_session.h"
#include "settings/core/panel_ids.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "settings/window/night_mode_window.h"
#include "settings/window/video_settings_window.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/xnv_setting_view.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree_model.h"
#include "tree/row_layout.h"
#include "tree/tree_archive.h"
#include "tree/camera_list_file.h"
#include "ui/strings.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"

namespace {

using gui_test::WaitFor;
using ostrel::ui::localized;
using peer::Bytes;
namespace pn = ostrel::panel;

constexpr char kCamId[] = "123045256";  // the LAN camera's answer names it
constexpr char kPassword[] = "1234";
constexpr char kAdmin[] = "admin";
constexpr char kAdminPassword[] = "pw";
constexpr uint8_t kModel = 110;

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Text(const std::string &s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
std::string Hex(const Bytes &b) {
  std::ostringstream o;
  o << std::hex;
  for (uint8_t v : b) o << (v < 16 ? "0" : "") << int(v) << ' ';
  return o.str();
}

int PixelLuma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// Pixels of `area` (logical coordinates of `img`) that stand apart from `ground` by more than a
// third of the scale: ink a reader tells from the ground.
int InkIn(const QImage &img, const QRect &area, qreal dpr, QRgb ground) {
  int ink = 0;
  const QRect px(QPoint(int(area.left() * dpr), int(area.top() * dpr)),
                 QPoint(int((area.right() + 1) * dpr) - 1, int((area.bottom() + 1) * dpr) - 1));
  for (int y = std::max(0, px.top()); y <= std::min(img.height() - 1, px.bottom()); ++y)
    for (int x = std::max(0, px.left()); x <= std::min(img.width() - 1, px.right()); ++x)
      if (std::abs(PixelLuma(img.pixel(x, y)) - PixelLuma(ground)) > 85) ++ink;
  return ink;
}

// Each unselected row of a schedule list carries its text once: the ink left of the delete
// button is about the ink of the row's text drawn alone, once, in the list's font. A second copy
// a pixel away adds about half as much again.
void ExpectRowsDrawnOnce(QListView *list, int rows) {
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isVisible());
  ASSERT_NE(list->model(), nullptr);
  ASSERT_GE(list->model()->rowCount(), rows);
  QCoreApplication::processEvents();
  const QImage img = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal dpr = list->viewport()->devicePixelRatioF();
  int looked = 0;
  for (int r = 0; r < list->model()->rowCount(); ++r) {
    const QModelIndex i = list->model()->index(r, 0);
    const QRect row = list->visualRect(i);
    if (!list->viewport()->rect().contains(row) || list->selectionModel()->isSelected(i)) continue;
    const QString text = i.data().toString();
    SCOPED_TRACE(text.toStdString());
    const QRect area(row.topLeft(), QSize(std::min(row.width(), int(ostrel::pages::ScheduleRowDelegate::kButtonDx)), row.height()));
    // The ground: the row's far end, where no text reaches.
    const QRgb ground = img.pixel(int((row.right() - 2) * dpr), int((row.top() + 2) * dpr));
    QImage once((area.size() * dpr), QImage::Format_RGB32);
    once.setDevicePixelRatio(dpr);
    once.fill(ground);
    {
      QPainter p(&once);
      p.setFont(list->font());
      p.setPen(Qt::white);
      p.drawText(QRect(QPoint(0, 0), area.size()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    const int alone = InkIn(once, QRect(QPoint(0, 0), area.size()), dpr, ground);
    const int drawn = InkIn(img, area, dpr, ground);
    ASSERT_GT(alone, 0);
    EXPECT_GT(drawn, alone * 8 / 10) << "the row's text is not there";
    EXPECT_LT(drawn, alone * 5 / 4) << "the row's text is drawn more than once";
    ++looked;
  }
  EXPECT_GE(looked, rows);
}

// The empty choices shown in `window`, unselected radio buttons and unticked check boxes: the
// edge of each stands out from the ground beside it, as a choice a reader can see. How many of
// each were looked at.
struct EmptyChoices {
  int radios = 0, boxes = 0;
};
EmptyChoices ExpectEmptyChoicesRead(QWidget *window) {
  QCoreApplication::processEvents();
  const QImage img = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal dpr = window->devicePixelRatioF();
  EmptyChoices looked;
  for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
    const bool radio = qobject_cast<QRadioButton *>(b) != nullptr, box = qobject_cast<QCheckBox *>(b) != nullptr;
    if ((!radio && !box) || !b->isVisible() || b->isChecked()) continue;
    SCOPED_TRACE(b->text().toStdString());
    QStyleOptionButton opt;
    opt.initFrom(b);
    const QRect mark =
        b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
    const QRect at(b->mapTo(window, mark.topLeft()), mark.size());
    // The ground just left of the mark, outside it.
    const QRgb ground = img.pixel(std::max(0, int((at.left() - 2) * dpr)), int(at.center().y() * dpr));
    int most = 0;
    for (int y = int(at.top() * dpr); y < int((at.bottom() + 1) * dpr); ++y)
      for (int x = int(at.left() * dpr); x < int((at.right() + 1) * dpr); ++x)
        most = std::max(most, std::abs(PixelLuma(img.pixel(x, y)) - PixelLuma(ground)));
    EXPECT_GT(most, 60) << "an empty choice does not show on its ground";
    ++(radio ? looked.radios : looked.boxes);
  }
  return looked;
}

// The camera's video record (bytes 63.. of its answer) as a write of these values leaves it, so
// that an untouched write has nothing to change.
struct VideoValues {
  uint8_t frame_rate = 17;
  uint16_t kbps = 1000;
  uint16_t width = 640, height = 360;
  uint8_t microphone = 2, auto_mode = 0;
  uint8_t place = 2, frequency = 1, led = 3, brightness = 3;
  uint8_t osd = 1, motor = 0;
  uint8_t motion = 140;  // past the ten steps of the new scale
  uint8_t preference = 6;  // past the four rows; kind 2
  uint8_t flip = 3, low_light = 3, colour = 1, sharpness = 12;
};

Bytes VideoRecord(const VideoValues &v) {
  Bytes r(47, 0);
  r[0] = v.frame_rate;
  r[1] = uint8_t(v.kbps), r[2] = uint8_t(v.kbps >> 8);
  r[3] = uint8_t(v.width), r[4] = uint8_t(v.width >> 8);
  r[5] = uint8_t(v.height), r[6] = uint8_t(v.height >> 8);
  r[7] = v.microphone;
  r[8] = v.auto_mode;
  uint16_t opt = 0;
  if (v.place == 2) opt |= 1u | 1u << 12;
  else if (v.place & 1) opt |= 1u;
  if (v.frequency & 1) opt |= 1u << 1;
  opt |= uint16_t((v.led & 3u) << 2);
  opt |= uint16_t((v.brightness & 15u) << 4);
  if (v.osd & 1) opt |= 1u << 10;
  if (v.motor & 1) opt |= 1u << 11;
  opt |= 1u << 14 | 1u << 15;  // a four-way preference
  r[9] = uint8_t(opt), r[10] = uint8_t(opt >> 8);
  r[36] = kModel;  // byte 99
  uint32_t img = v.flip & 3u;
  img |= 1u << 2;                                 // flip present
  img |= 1u << 8 | (v.low_light & 3u) << 9;       // low light present
  if (v.colour & 1) img |= 1u << 11;
  img |= 1u << 23 | (v.sharpness & 0x7Fu) << 16;  // sharpness present
  r[37] = uint8_t(img), r[38] = uint8_t(img >> 8), r[39] = uint8_t(img >> 16);
  r[40] = v.motion;
  r[45] = uint8_t(0x80 | (v.preference & 7));
  return r;
}

// Names of the video record's bytes (offsets into the record) for the failure messages.
std::string VideoField(size_t at) {
  switch (at) {
    case 0: return "frame rate";
    case 1: case 2: return "bandwidth";
    case 3: case 4: return "width";
    case 5: case 6: return "height";
    case 7: return "microphone";
    case 8: return "automatic";
    case 9: case 10: return "option bits (place, frequency, LED, brightness, OSD, pan/tilt, preference)";
    case 37: case 38: case 39: return "image bits (flip, low light, colour, sharpness)";
    case 40: return "motion";
    case 45: return "preference";
    default: return "byte " + std::to_string(at + 63);
  }
}

// What the camera holds, everything a page can write.
struct Held {
  Bytes video, ir;
  std::map<uint16_t, Bytes> codes;
};

// Each difference between two holdings, named.
std::vector<std::string> Differences(const Held &before, const Held &after) {
  std::vector<std::string> out;
  for (size_t i = 0; i < std::max(before.video.size(), after.video.size()); ++i) {
    const int b = i < before.video.size() ? before.video[i] : -1, a = i < after.video.size() ? after.video[i] : -1;
    if (a != b) out.push_back("video record " + VideoField(i) + ": read " + std::to_string(b) + ", written " + std::to_string(a));
  }
  for (size_t i = 0; i < std::max(before.ir.size(), after.ir.size()); ++i) {
    const int b = i < before.ir.size() ? before.ir[i] : -1, a = i < after.ir.size() ? after.ir[i] : -1;
    if (a != b)
      out.push_back("night-mode record byte " + std::to_string(i) + ": read " + std::to_string(b) + ", written " +
                    std::to_string(a));
  }
  for (const auto &[code, value] : after.codes) {
    const auto was = before.codes.find(code);
    if (was == before.codes.end())
      out.push_back("camera code " + std::to_string(code) + ": never read, written " + Hex(value));
    else if (was->second != value)
      out.push_back("camera code " + std::to_string(code) + ": read " + Hex(was->second) + ", written " + Hex(value));
  }
  return out;
}

// One row of the table: how a user opens the page and what the write must have reached.
class WriteBack;
struct PageRow {
  const char *name;
  std::function<void(WriteBack &)> openAndUpdate;
  // The camera opcodes the untouched write must have sent (a write that sends nothing proves
  // nothing).
  std::vector<uint8_t> writes;
  // Changes the camera's values before the page opens (the off-list rows).
  std::function<void(peer::SettingsCameraKnobs &)> camera = nullptr;
  // What the user's one change makes of what the camera held (the changed rows); nothing else
  // may differ.
  std::function<void(Held &)> changes = nullptr;
};

class WriteBack : public ::testing::TestWithParam<PageRow> {
 public:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    gui_test::App();
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    ASSERT_EQ(system("ip link add owb0 type veth peer name owb1 && "
                     "ip addr add 127.0.0.3/24 brd 127.0.0.255 dev owb0 noprefixroute && "
                     "sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.owb0.route_localnet=1 && "
                     "ip link set owb1 up && ip link set owb0 up"),
              0)
        << "cannot make the test's LAN interface";
    camera_.set_knobs(Knobs());
    ASSERT_TRUE(camera_.start()) << "the settings camera cannot bind 127.0.0.2:11110";
    ASSERT_TRUE(WriteCameraList());
    settings_.set("lan_search_broadcast", "127.0.0.255");
    // The panel and the windows look for the camera's answers ten times a second instead of once:
    // every exchange of a row still runs through the application's timers, and its 30 looks still
    // leave the loopback camera three seconds to answer.
    settings_.set("settings_tick_ms", "100");
    // The splash is no part of these rows: the window comes as soon as the viewer has started.
    settings_.set("splash_ms", "1");
    SetCurrentSettings(settings_);
    viewer_ = std::make_unique<ostrel::app::ViewerWiring>();
    ASSERT_TRUE(viewer_->start()) << "the viewer did not start";
    ASSERT_TRUE(WaitFor([&] { return viewer_->window()->isVisible(); })) << "no main window";
    // The camera starts on the LAN and says so; the engine keeps its address.
    ASSERT_TRUE(lan_.Open(peer::Endpoint::Of("127.0.0.2", 11111)));
    peer::LanAnswer hello;
    hello.model_id = kModel;
    ASSERT_TRUE(lan_.NoticeFrom(peer::Ipv4("127.0.0.2"), peer::Endpoint::Of("127.0.0.1", 11109), hello));
    QTest::qWait(300);
  }

  void TearDown() override {
    Alerts(true);
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<QDialog *>(w); d != nullptr && d->isVisible()) d->reject();
    if (viewer_) {
      if (viewer_->window() != nullptr) viewer_->window()->quit();
      viewer_.reset();
    }
    camera_.stop();
    // A login the camera accepted lasts as long as the viewer runs; the next row is a new start.
    ostrel::settings::AdminSession::forget(QString::fromLatin1(kCamId));
    // The next row of the suite runs in this process and namespace, and makes the pair again.
    if (system("ip link del owb0 2>/dev/null") != 0) ADD_FAILURE() << "the test's LAN interface was not there";
  }

  // ---- what the camera holds

  static peer::SettingsCameraKnobs Knobs() {
    peer::SettingsCameraKnobs k;
    k.admin_user = kAdmin;
    k.admin_password = kAdminPassword;
    k.keep_writes = true;
    k.answer_bare_reads = true;
    k.video_record = VideoRecord(VideoValues{});
    // Night mode by schedule from 21:17 to 5:43, the lamp on, two lamps.
    k.ir_record = {1, 21, 17, 5, 43, 1, 1, 0x82};
    AddStore(k.store);
    return k;
  }

  // The any-settings codes, by camera code, with values off the pages' lists where a list shows
  // them and texts as long as their fields take.
  static void AddStore(std::map<uint16_t, Bytes> &s) {
    s[1] = Be32(0x7);                       // e-mail triggers: motion, PIR and one more bit
    s[7] = Be32(37);                        // time zone
    s[8] = Be32(1);                         // daylight saving
    s[9] = {3, 2, 0, 11, 1, 0};             // its range: second Sunday of March to first of November
    s[10] = Be32(1234);
    s[11] = {26, 12, 13, 4, 30, 0};
    s[12] = Be32(0);                        // wired: a fixed address
    s[13] = {127, 0, 0, 20};
    s[14] = {255, 255, 255, 0};
    s[15] = {127, 0, 0, 1};
    s[16] = {127, 0, 0, 53};
    s[17] = {127, 0, 0, 54};
    s[18] = Be32(1);                        // Wi-Fi on
    s[19] = Text("a network name of 31 characters");
    s[20] = Be32(5);                        // a security mode no row lists
    s[21] = Be32(1);
    s[22] = Text("0123456789abcdef0123456789");
    s[23] = Be32(2);
    s[24] = Text("a WPA passphrase of sixty-three characters, spaces and signs %!");
    s[27] = Be32(0);                        // Wi-Fi: a fixed address
    s[28] = {127, 0, 0, 30};
    s[29] = {255, 255, 0, 0};
    s[30] = {127, 0, 0, 1};
    s[31] = {127, 0, 0, 53};
    s[32] = {127, 0, 0, 54};
    s[33] = Be32(1);                        // PPPoE
    s[34] = Text("user-name-of-31-bytes@provider.");  // the block's rooms: 31 and 19 bytes
    s[35] = Text("pass with spaces 19");
    s[36] = Be32(7);                        // motion sensitivity past the list
    s[37] = Be32(1);
    s[38] = Text("first.recipient.with.a.long.name@127.0.0.2");
    s[39] = Text("second@127.0.0.2");
    s[40] = Text("");
    s[41] = Text("smtp.127.0.0.2.example");
    s[42] = Be32(2525);
    s[43] = Text("mailer");
    s[44] = Text("mailpw");
    s[51] = Be32(3);                        // SD recording: a kind no row lists
    s[52] = Be32(1);
    s[53] = Be32(2);
    s[54] = Be32(7600);
    s[55] = Be32(1200);
    s[56] = Schedule();
    s[58] = {127, 0, 0, 2};
    s[59] = Text("Wired-static");
    s[60] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    s[63] = Be32(1);
    s[65] = Be32(9);                        // sound sensitivity
    s[73] = Text("a camera name of thirty-nine characters");
    s[76] = Be32(0x5);                      // speaker triggers
    s[77] = Be32(9);                        // loop times past the list
    s[78] = Be32(0);
    s[89] = Be32(0);                        // NAS
    s[90] = Be32(3);                        // a recording option no row lists
    s[91] = Be32(13);
    s[92] = Be32(77);
    s[93] = Be32(1);
    s[94] = Be32(2);
    s[95] = {127, 0, 0, 9};
    s[96] = Text("nas-with-a-long-server-name");
    s[97] = Text("share/deep/folder");
    s[98] = Text("keeper");
    s[99] = Text("naspw");
    s[100] = Text("token");
    s[101] = Text("secret");
  }

  // The camera's schedule table: a big-endian count and twelve 16-byte records (action, method,
  // week days, start and end). Unusual entries: a one-minute event, one over midnight, every day.
  static Bytes Schedule() {
    struct Entry {
      uint32_t action;
      uint8_t method, weekdays;
      uint32_t start, end;
    };
    const Entry entries[] = {
        {0x40 | 0x8, 2, 0x41, 1714550460u, 1714550520u},
        {0x2, 4, 0x7F, 1714600740u, 1714608000u},
        {0x100000, 1, 0x15, 1714550400u, 1714636799u},
    };
    Bytes t(196, 0);
    const Bytes n = Be32(uint32_t(std::size(entries)));
    std::copy(n.begin(), n.end(), t.begin());
    size_t at = 4;
    for (const Entry &e : entries) {
      const Bytes a = Be32(e.action), st = Be32(e.start), en = Be32(e.end);
      std::copy(a.begin(), a.end(), t.begin() + long(at));
      t[at + 6] = e.method;
      t[at + 7] = e.weekdays;
      std::copy(st.begin(), st.end(), t.begin() + long(at + 8));
      std::copy(en.begin(), en.end(), t.begin() + long(at + 12));
      at += 16;
    }
    return t;
  }

  Held Holding() const { return {camera_.video_record(), camera_.ir_record(), camera_.stored()}; }

  // ---- the viewer's pieces

  ostrel::app::MainWindow *window() const { return viewer_->window(); }
  pn::SettingPanel *panel() const { return window()->findChild<pn::SettingPanel *>(); }
  pn::PanelControls &c() const { return panel()->controls(); }

  static bool WriteCameraList() {
    ostrel::tree::ArchivedNode list;
    list.name = "camera list";
    list.writeChildren = true;
    ostrel::tree::ArchivedNode cam;
    cam.isFolder = false;
    cam.name = "a camera whose name fills the row of the list";
    cam.camID = kCamId;
    cam.password = kPassword;
    cam.modelID = kModel;
    // Every feature: night mode, the speaker, the SD card, NAS and cloud recording.
    cam.supportedFeatures = 0x7FFFFFFF;
    list.children.push_back(cam);
    return viewer_roads::WriteCameraListOf(list);
  }

  // ---- a user's hands

  static void Click(QWidget *w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->isVisible() && w->isEnabled(); }, 10000)) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }

  // The camera's settings arrow in the camera list: the settings panel opens on it.
  void OpenPanel() {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    ostrel::tree::TreeNode *node = nullptr;
    for (ostrel::tree::TreeNode *n : list->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(kCamId)) node = n;
    ASSERT_NE(node, nullptr);
    QTreeView *view = list->widget();
    view->expandAll();
    const QModelIndex index = list->model()->indexOf(node);
    ASSERT_TRUE(index.isValid());
    view->scrollTo(index);
    const QRect row = view->visualRect(index);
    const auto kind = static_cast<ostrel::tree::RowKind>(index.data(ostrel::tree::CameraTreeModel::RowKindRole).toInt());
    const ostrel::tree::RowStyle style = ostrel::tree::rowStyle(kind);
    // The arrow stands where the delegate draws it in the row.
    const ostrel::tree::RowLayout l = ostrel::tree::rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, l.button.center().toPoint());
    ASSERT_TRUE(WaitFor([&] { return panel() != nullptr && panel()->isVisible() && c().btnArray[pn::SETTING_TAB_STREAM]->isVisible(); }, 10000))
        << "the settings panel did not open";
  }

  void Tab(int tab) { Click(c().btnArray[size_t(tab)]); }

  // The visible alerts' texts; `dismiss` clicks their button.
  static QStringList Alerts(bool dismiss = false) {
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box == nullptr || !box->isVisible()) continue;
      texts << box->text();
      if (dismiss && !box->buttons().isEmpty()) QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    }
    if (dismiss) QCoreApplication::processEvents();
    return texts;
  }

  // The credentials prompt: the administrator's name and password typed, then "ok".
  static void TypeCredentials() {
    QDialog *prompt = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w);
                d != nullptr && d->isVisible() && d->findChild<QLineEdit *>(QStringLiteral("username")) != nullptr)
              prompt = d;
          return prompt != nullptr;
        },
        15000))
        << "no credentials prompt; alerts: " << Alerts().join("|").toStdString();
    auto *user = prompt->findChild<QLineEdit *>(QStringLiteral("username"));
    auto *password = prompt->findChild<QLineEdit *>(QStringLiteral("password"));
    user->clear();
    QTest::keyClicks(user, kAdmin);
    password->clear();
    QTest::keyClicks(password, kAdminPassword);
    for (QPushButton *b : prompt->findChildren<QPushButton *>())
      if (b->text() == localized("ok")) {
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
        return;
      }
    FAIL() << "no ok button on the prompt";
  }

  // Waits for the one alert the write ends with and dismisses it; it must be the success, with
  // the information icon that every success of the program carries.
  void ExpectSuccess(const char *key = "update settings success") {
    QStringList seen;
    ASSERT_TRUE(WaitFor([&] { return !(seen = Alerts()).isEmpty(); }, 40000)) << "the write never ended";
    // One alert, the success (a page may add advice after it).
    ASSERT_EQ(seen.size(), 1) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(seen.front().startsWith(localized(key))) << seen.front().toStdString();
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (auto *box = qobject_cast<QMessageBox *>(w); box != nullptr && box->isVisible()) {
        EXPECT_EQ(box->icon(), QMessageBox::Information) << "the success \"" << box->text().toStdString() << "\"";
      }
    }
    Alerts(true);
  }

  // The field opens its option list with the camera's value, which the list lacks, on a row of its
  // own at the end, selected; that row chosen and "ok" pressed, the field still shows the value.
  void ExpectTheValueOnARowOfItsOwn(QWidget *field, const QString &value) {
    Click(field);
    QListView *list = c().optionOutlineView;
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && list->model() != nullptr; }, 5000)) << "no option list";
    const int rows = list->model()->rowCount();
    ASSERT_GT(rows, 1);
    const QModelIndex own = list->model()->index(rows - 1, 0);
    EXPECT_EQ(own.data().toString(), value);
    EXPECT_EQ(list->currentIndex(), own) << "the camera's value is not the selected row";
    for (int r = 0; r + 1 < rows; ++r) EXPECT_NE(list->model()->index(r, 0).data().toString(), value) << r;
    // The whole list shows, the value's row too.
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(own))) << "the row is out of sight";
    list->scrollTo(own);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(own).center());
    Click(c().doneButton);
    EXPECT_EQ(ShownText(field), value);
  }

  // The panel's stream or video tab: open it, wait for the read, press Update untouched.
  void StreamOrVideo(int tab) {
    OpenPanel();
    Tab(tab);
    ASSERT_TRUE(WaitFor([&] { return !camera_.ReceivedWithOp(16).empty(); }, 10000)) << "no video read";
    QWidget *shown = tab == pn::SETTING_TAB_STREAM ? c().streamSettingTable[1] : c().videoSettingTable[0];
    ASSERT_TRUE(WaitFor([&] { return shown->isVisible() && !c().progressIndicator->isVisible(); }, 15000));
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    if (tab == pn::SETTING_TAB_STREAM) {
      // The camera's own values show as themselves.
      EXPECT_EQ(qobject_cast<QLabel *>(c().streamSettingTable[1])->text(), QStringLiteral("1000 Kbps"));
      EXPECT_EQ(qobject_cast<QLabel *>(c().streamSettingTable[5])->text(), QStringLiteral("640x360"));
      EXPECT_EQ(qobject_cast<QLabel *>(c().streamSettingTable[7])->text(), QStringLiteral("17 fps"));
      // The size in the font of the rows around it.
      for (int row : {1, 7}) {
        const QFont size = c().streamSettingTable[5]->font(), beside = c().streamSettingTable[size_t(row)]->font();
        EXPECT_EQ(size, beside);
      }
    }
    Click(c().updateButton);
    TypeCredentials();
    ExpectSuccess();
  }

  // The video tab's night-mode row: its read, then Update untouched.
  void NightMode() {
    OpenPanel();
    Tab(pn::SETTING_TAB_VIDEO);
    ASSERT_TRUE(WaitFor([&] { return c().videoSettingTable[2]->isVisible() && !c().progressIndicator->isVisible(); }, 15000))
        << "no night-mode row";
    Click(c().videoSettingTable[2]);
    ASSERT_TRUE(WaitFor([&] { return c().currentStatusText->isVisible(); }, 20000))
        << "no night-mode read: " << Alerts().join("|").toStdString();
    Click(c().updateButton);
    TypeCredentials();
    ExpectSuccess();
  }

  // The camera-setting tab logs in (the prompt), then one page of its list: its read, then
  // Update untouched. `shown` looks at the page before its Update.
  void Page(int page, const std::function<void()> &shown = nullptr) {
    OpenPanel();
    Tab(pn::SETTING_TAB_CAMERA_SETTING);
    TypeCredentials();
    ASSERT_TRUE(WaitFor([&] { return c().cameraSettingTable[0]->isVisible(); }, 20000))
        << "no login: " << Alerts().join("|").toStdString();
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    // The page's group in the list opens its pages.
    const int group = page <= 12 ? 1 : page == pn::SETTING_PAGE_DATE_TIME ? 3 : 2;
    Click(c().cameraSettingTable[size_t(group)]);
    const size_t reads = camera_.ReceivedWithOp(63).size();
    Click(c().cameraSettingTable2[size_t(page - 10)]);
    ASSERT_TRUE(WaitFor(
        [&] {
          return camera_.ReceivedWithOp(63).size() > reads && c().updateButton->isVisible() &&
                 !c().progressIndicator->isVisible();
        },
        20000))
        << "the page did not load: " << Alerts().join("|").toStdString();
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    if (shown) shown();
    if (HasFatalFailure()) return;
    Click(c().updateButton);
    ExpectSuccess();
  }

  // The date/time page shows the camera's clock; a click on its time-zone row opens the zone
  // view with Update, whose restart question is answered "ok".
  // `inZoneView` runs in the time-zone view before its Update.
  void DateTime(const std::function<void()> &inZoneView = nullptr) {
    OpenPanel();
    Tab(pn::SETTING_TAB_CAMERA_SETTING);
    TypeCredentials();
    ASSERT_TRUE(WaitFor([&] { return c().cameraSettingTable[0]->isVisible(); }, 20000))
        << "no login: " << Alerts().join("|").toStdString();
    Click(c().cameraSettingTable[3]);
    const size_t reads = camera_.ReceivedWithOp(63).size();
    Click(c().cameraSettingTable2[size_t(pn::SETTING_PAGE_DATE_TIME - 10)]);
    ASSERT_TRUE(WaitFor(
        [&] {
          return camera_.ReceivedWithOp(63).size() > reads && c().dateTimeItemArray[1]->isVisible() &&
                 !c().progressIndicator->isVisible();
        },
        20000))
        << "the page did not load: " << Alerts().join("|").toStdString();
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    // The camera's clock (26-12-13 4:30:00) and up time (1234 s) as the page words them.
    EXPECT_EQ(ShownText(c().dateTimeItemArray[3]), QStringLiteral("2026/12/13 04:30:00"));
    EXPECT_FALSE(ShownText(c().dateTimeItemArray[5]).isEmpty());
    Click(c().dateTimeItemArray[1]);
    ASSERT_TRUE(WaitFor([&] { return c().comboBox_TimeZone->isVisible() && c().updateButton->isVisible(); }, 10000))
        << "no time-zone view";
    if (inZoneView) inZoneView();
    if (HasFatalFailure()) return;
    Click(c().updateButton);
    QMessageBox *question = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b != nullptr && b->isVisible()) question = b;
          return question != nullptr;
        },
        10000))
        << "no restart question";
    QAbstractButton *ok = nullptr;
    for (QAbstractButton *b : question->buttons())
      if (b->text() == localized("ok")) ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCoreApplication::processEvents();
    ExpectSuccess();
  }

  // The time-zone view's start (1) or end (2) row opens the daylight-saving editor; its week,
  // weekday and month as shown, then "done" untouched.
  QStringList DaylightEditor(size_t row) {
    Click(c().timeZoneItemArray[row]);
    QStringList shown;
    if (!WaitFor([&] { return c().comboBox_DaylightTimeMonth->isVisible() && c().doneButton->isVisible(); }, 10000)) {
      ADD_FAILURE() << "no daylight-saving editor";
      return shown;
    }
    shown << c().comboBox_DaylightTimeWeek->currentText() << c().comboBox_DaylightTimeDay->currentText()
          << c().comboBox_DaylightTimeMonth->currentText();
    Click(c().doneButton);
    return shown;
  }

  static QString ShownText(QWidget *w) {
    if (auto *b = qobject_cast<pn::BorderedLabel *>(w)) return b->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    return {};
  }

  // ---- the separate settings window

  ostrel::settings::xnv::XNVSettingView *xnv() const { return window()->xnvSettingView(); }

  // The camera selected in the list, then `item` of the camera menu.
  void CameraMenu(const char *item) {
    ostrel::tree::CameraListController *list = viewer_->cameraList();
    ostrel::tree::TreeNode *node = nullptr;
    for (ostrel::tree::TreeNode *n : list->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(kCamId)) node = n;
    ASSERT_NE(node, nullptr);
    QTreeView *view = list->widget();
    view->expandAll();
    const QModelIndex index = list->model()->indexOf(node);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QAction *action = nullptr;
    for (QAction *menu : window()->menuBar()->actions())
      if (menu->menu() != nullptr)
        for (QAction *a : menu->menu()->actions())
          if (a->text() == localized(item)) action = a;
    ASSERT_NE(action, nullptr) << "no \"" << item << "\" in the menus";
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    QCoreApplication::processEvents();
  }

  void OpenWindow() {
    CameraMenu("camera settings");
    ASSERT_TRUE(WaitFor([&] { return xnv() != nullptr && xnv()->isVisible(); }, 10000)) << "no settings window";
    xnv()->setAnimationDurationOverride(0);
  }

  template <typename W>
  static W *Shown() {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<W *>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
  }

  // The label beside a box of the video window, as its tab shows it.
  static QString VideoLabel(ostrel::settings::window::VideoSettingsWindow *w, int tag) {
    QComboBox *box = w->comboBox(tag);
    QWidget *page = box->parentWidget();
    const int tab = w->tabs()->indexOf(page);
    if (tab < 0) return QStringLiteral("<no tab>");
    QTest::mouseClick(w->tabs()->tabBar(), Qt::LeftButton, {}, w->tabs()->tabBar()->tabRect(tab).center());
    QCoreApplication::processEvents();
    auto *form = qobject_cast<QFormLayout *>(page->layout());
    auto *label = form != nullptr ? qobject_cast<QLabel *>(form->labelForField(box)) : nullptr;
    if (label == nullptr || !label->isVisible()) return QStringLiteral("<no label shown>");
    return label->text();
  }

  // A user's choice of `row` of a pop-up: a click opens its list, a click on the row takes it.
  static void ChooseRow(QComboBox *box, int row) {
    ASSERT_NE(box, nullptr);
    Click(box);
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }, 5000)) << "the pop-up's list did not open";
    // A list takes no click within a double-click's time of opening (the opening click's release).
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QRect at = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    ASSERT_TRUE(WaitFor([&] { return !list->isVisible(); }, 5000)) << "the pop-up's list stayed open";
    EXPECT_EQ(box->currentIndex(), row);
  }

  // "video setting" or "night mode control" of the camera menu: the small window opens after its
  // read; Update untouched.
  // `shown` looks at the window before its Update.
  template <typename W>
  void SmallWindow(const char *item, uint8_t readOp, const char *success = "update settings success",
                   const std::function<void(W *)> &shown = nullptr) {
    CameraMenu(item);
    W *w = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (w = Shown<W>()) != nullptr && w->updateButton()->isEnabled(); }, 20000))
        << item << ": no window; alerts: " << Alerts().join("|").toStdString();
    EXPECT_FALSE(camera_.ReceivedWithOp(readOp).empty());
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    if (shown) shown(w);
    Click(w->updateButton());
    TypeCredentials();
    ExpectSuccess(success);
  }

  // A page of the window's toolbar.
  void WindowPage(int tag) {
    QToolBar *bar = xnv()->findChild<QToolBar *>();
    ASSERT_NE(bar, nullptr);
    Click(bar->widgetForAction(xnv()->toolbarItem(tag)));
  }

  // `shown` looks at the page before its Update.
  void WindowStreamOrVideo(int tag, const std::function<void()> &shown = nullptr) {
    OpenWindow();
    WindowPage(tag);
    QPushButton *update = tag == ostrel::settings::xnv::XNVSettingView::kStreamPage ? xnv()->streamUpdateButton()
                                                                                     : xnv()->videoUpdateButton();
    ASSERT_TRUE(WaitFor([&] { return update->isEnabled() && !camera_.ReceivedWithOp(16).empty(); }, 20000))
        << "no video read: " << Alerts().join("|").toStdString();
    if (tag == ostrel::settings::xnv::XNVSettingView::kVideoPage) {
      ASSERT_TRUE(WaitFor([&] { return xnv()->nightTabLoaded(); }, 20000)) << "no night-mode read";
    }
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    if (tag == ostrel::settings::xnv::XNVSettingView::kStreamPage) {
      EXPECT_EQ(xnv()->popUpBandwidth()->currentText(), QStringLiteral("1000 Kbps"));
      EXPECT_EQ(xnv()->popUpResolution()->currentText(), QStringLiteral("640x360"));
      EXPECT_EQ(xnv()->popUpFPS()->currentText(), QStringLiteral("17 fps"));
    }
    if (shown) shown();
    Click(update);
    TypeCredentials();
    ExpectSuccess();
  }

  // The camera page logs in (the prompt); then `tab` of its tabs is read.
  void WindowCameraTab(int tab) {
    OpenWindow();
    WindowPage(ostrel::settings::xnv::XNVSettingView::kCameraPage);
    TypeCredentials();
    ASSERT_TRUE(WaitFor([&] { return xnv()->cameraCredentials().has_value(); }, 20000))
        << "no login: " << Alerts().join("|").toStdString();
    QTabWidget *tabs = xnv()->cameraTabs();
    const size_t reads = camera_.ReceivedWithOp(63).size();
    if (tabs->currentIndex() != tab) {
      QTabBar *bar = tabs->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }
    ASSERT_TRUE(WaitFor(
        [&] { return camera_.ReceivedWithOp(63).size() > reads && !xnv()->cameraSpinner()->isVisible(); }, 20000))
        << "the tab did not load: " << Alerts().join("|").toStdString();
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
  }

  // `shown` looks at the tab before its Update.
  void WindowCameraPage(int tab, const std::function<void()> &shown = nullptr) {
    WindowCameraTab(tab);
    if (HasFatalFailure()) return;
    if (shown) shown();
    if (HasFatalFailure()) return;
    Click(xnv()->cameraUpdateButton());
    ExpectSuccess();
  }

  // A sheet of the camera page: its button on `tab`, its read, then its Update untouched.
  void WindowSheet(int tab, const char *button, const std::function<QDialog *()> &sheet,
                   const std::function<QPushButton *()> &update) {
    WindowCameraTab(tab);
    if (HasFatalFailure()) return;
    const size_t reads = camera_.ReceivedWithOp(63).size();
    Click(xnv()->findChild<QPushButton *>(QString::fromLatin1(button)));
    ASSERT_TRUE(WaitFor([&] { return sheet()->isVisible(); }, 10000)) << button << ": no sheet";
    ASSERT_TRUE(WaitFor([&] { return camera_.ReceivedWithOp(63).size() > reads && update()->isEnabled(); }, 20000))
        << button << ": the sheet did not load: " << Alerts().join("|").toStdString();
    ASSERT_TRUE(Alerts().isEmpty()) << Alerts().join("|").toStdString();
    Click(update());
    ExpectSuccess();
  }

  peer::SettingsCamera camera_;
  peer::LanCamera lan_;
  Settings settings_;
  std::unique_ptr<ostrel::app::ViewerWiring> viewer_;
};

TEST_P(WriteBack, UntouchedUpdate) {
  const PageRow &row = GetParam();
  if (row.camera) {
    peer::SettingsCameraKnobs k = Knobs();
    row.camera(k);
    camera_.set_knobs(k);
  }
  Held expected = Holding();
  if (row.changes) row.changes(expected);
  row.openAndUpdate(*this);
  if (HasFatalFailure()) return;
  for (uint8_t op : row.writes) EXPECT_FALSE(camera_.ReceivedWithOp(op).empty()) << "no write " << int(op) << " reached the camera";
  for (const std::string &d : Differences(expected, Holding())) ADD_FAILURE() << row.name << ": " << d;
}

void PrintTo(const PageRow &row, std::ostream *os) { *os << row.name; }

using Xnv = ostrel::settings::xnv::XNVSettingView;

const PageRow kPanelRows[] = {
    {"PanelStream", [](WriteBack &t) { t.StreamOrVideo(pn::SETTING_TAB_STREAM); }, {13}},
    {"PanelVideo", [](WriteBack &t) { t.StreamOrVideo(pn::SETTING_TAB_VIDEO); }, {13}},
    {"PanelNightMode", [](WriteBack &t) { t.NightMode(); }, {24}},
    {"PanelWiredNetwork", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_WIRED_NETWORK); }, {60}},
    {"PanelPppoe", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_ADVANCE); }, {60}},
    {"PanelEmailAlarm", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_EMAIL_ALARM); }, {60}},
    {"PanelSpeakerAlarm", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_SPEAKER_ALARM); }, {60}},
    {"PanelSdCard", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_SD_CARD); }, {60}},
    {"PanelScheduling",
     [](WriteBack &t) {
       t.Page(pn::SETTING_PAGE_SCHEDULING, [&t] { ExpectRowsDrawnOnce(t.c().optionOutlineView, 4); });
     },
     {60}},
    {"PanelNasCloud", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_NAS_CLOUD); }, {60}},
    {"PanelWifiNetwork", [](WriteBack &t) { t.Page(pn::SETTING_PAGE_WIFI_NETWORK); }, {60}},
    {"PanelDateTime", [](WriteBack &t) { t.DateTime(); }, {60}},
    {"PanelNightModeOffList",
     [](WriteBack &t) {
       t.NightMode();
       EXPECT_EQ(t.c().comboBox_beginHour->currentText(), QStringLiteral("24"));
       EXPECT_EQ(t.c().comboBox_beginMinute->currentText(), QStringLiteral("75"));
       EXPECT_EQ(t.c().comboBox_endHour->currentText(), QStringLiteral("05"));
       EXPECT_EQ(t.c().comboBox_endMinute->currentText(), QStringLiteral("43"));
       EXPECT_EQ(t.c().comboBox_LedNumber->currentText(), QStringLiteral("7")) << "seven lamps";
       EXPECT_TRUE(t.c().comboBox_LedNumber->isEnabled());
     },
     {24},
     // The lamp count too: seven lamps, which may be chosen, shown as themselves and given back.
     [](peer::SettingsCameraKnobs &k) { k.ir_record[1] = 24, k.ir_record[2] = 75, k.ir_record[7] = 0x87; }},
    {"PanelDateTimeOffList",
     [](WriteBack &t) {
       t.DateTime([&t] {
         EXPECT_EQ(t.DaylightEditor(1), (QStringList{"5", "7", "12"})) << "start: week, weekday, month";
         EXPECT_EQ(t.DaylightEditor(2), (QStringList{"6", "9", "13"})) << "end: week, weekday, month";
       });
     },
     {60},
     // A zone that keeps daylight saving (Krasnoyarsk), so the start and end rows show and the
     // range is written.
     [](peer::SettingsCameraKnobs &k) { k.store[7] = Be32(38), k.store[9] = {12, 5, 7, 13, 6, 9}; }},
    {"PanelEmailAlarmOffList",
     [](WriteBack &t) {
       t.Page(pn::SETTING_PAGE_EMAIL_ALARM,
              [&t] { t.ExpectTheValueOnARowOfItsOwn(t.c().emailAlarmItemArray[3], QStringLiteral("15")); });
       EXPECT_EQ(WriteBack::ShownText(t.c().emailAlarmItemArray[3]), QStringLiteral("15"));
     },
     {60},
     [](peer::SettingsCameraKnobs &k) { k.store[36] = Be32(15); }},
    {"PanelSpeakerAlarmOffList",
     [](WriteBack &t) {
       t.Page(pn::SETTING_PAGE_SPEAKER_ALARM,
              [&t] { t.ExpectTheValueOnARowOfItsOwn(t.c().speakerAlarmItemArray[11], QStringLiteral("12")); });
       EXPECT_EQ(WriteBack::ShownText(t.c().speakerAlarmItemArray[11]), QStringLiteral("12"));
     },
     {60},
     [](peer::SettingsCameraKnobs &k) { k.store[77] = Be32(12); }},
    {"SmallVideoWindow",
     [](WriteBack &t) {
       using ostrel::settings::window::VideoSettingsWindow;
       t.SmallWindow<VideoSettingsWindow>("video setting", 16, "update settings success", [](VideoSettingsWindow *w) {
         // The camera's flip of 3 is flipped: the list's row says so, and an untouched write
         // gives the 3 back. An off-list frame rate keeps a row of its own.
         EXPECT_EQ(w->comboBox(12)->currentText(), localized("flip"));
         EXPECT_EQ(w->comboBox(12)->count(), 2) << "no row of its own for the flip";
         EXPECT_EQ(w->comboBox(3)->currentText(), QStringLiteral("17 fps"));
         // Labels that read among capitalised neighbours.
         const std::pair<int, const char *> labels[] = {
             {10, "Light frequency"}, {12, "Flip video"}, {13, "Status LED control"},
             {14, "Motion detection sensitivity"}};
         for (const auto &[tag, text] : labels)
           EXPECT_EQ(WriteBack::VideoLabel(w, tag), QString::fromUtf8(text)) << tag;
         // The flip's tab as the user sees it, kept with the build's pictures.
         WriteBack::VideoLabel(w, 12);
         const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/settings_write_back");
         QDir().mkpath(dir);
         EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/video-window-flip.png")));
       });
     },
     {13}},
    {"SmallVideoWindowFlipChangedToNormal",
     [](WriteBack &t) {
       using ostrel::settings::window::VideoSettingsWindow;
       t.SmallWindow<VideoSettingsWindow>("video setting", 16, "update settings success", [](VideoSettingsWindow *w) {
         ASSERT_EQ(WriteBack::VideoLabel(w, 12), localized("video flip"));  // its tab shown
         WriteBack::ChooseRow(w->comboBox(12), 0);
         EXPECT_EQ(w->comboBox(12)->currentText(), localized("normal"));
       });
     },
     {13},
     nullptr,
     // The flip bits of the record's image word: 3 becomes 0.
     [](Held &h) { h.video[37] = uint8_t(h.video[37] & ~3u); }},
    {"SmallNightModeWindow",
     [](WriteBack &t) {
       t.SmallWindow<ostrel::settings::window::NightModeSettingsWindow>(
           "night mode control", 22, "set night mode settings success",
           [](QWidget *w) { EXPECT_GE(ExpectEmptyChoicesRead(w).radios, 2); });
     },
     {24}},
    {"SmallNightModeWindowOffList",
     [](WriteBack &t) {
       using ostrel::settings::window::NightModeSettingsWindow;
       t.SmallWindow<NightModeSettingsWindow>(
           "night mode control", 22, "set night mode settings success", [](NightModeSettingsWindow *w) {
             EXPECT_EQ(w->comboBox(2)->currentText(), QStringLiteral("24"));
             EXPECT_EQ(w->comboBox(3)->currentText(), QStringLiteral("75"));
             EXPECT_EQ(w->comboBox(1)->currentText(), QStringLiteral("7")) << "seven lamps";
             EXPECT_TRUE(w->comboBox(1)->isEnabled());
           });
     },
     {24},
     [](peer::SettingsCameraKnobs &k) { k.ir_record[1] = 24, k.ir_record[2] = 75, k.ir_record[7] = 0x87; }},
    {"WindowStream",
     [](WriteBack &t) {
       // The automatic mode's box, unticked.
       t.WindowStreamOrVideo(Xnv::kStreamPage, [&t] { EXPECT_GE(ExpectEmptyChoicesRead(t.xnv()).boxes, 1); });
     },
     {13}},
    {"WindowVideo",
     [](WriteBack &t) {
       t.WindowStreamOrVideo(Xnv::kVideoPage, [&t] {
         // The night-mode tab: three modes, one chosen.
         auto *tabs = t.xnv()->findChild<QTabWidget *>(QStringLiteral("videoTabView"));
         ASSERT_NE(tabs, nullptr);
         QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
         ASSERT_EQ(tabs->currentIndex(), 2);
         EXPECT_GE(ExpectEmptyChoicesRead(t.xnv()).radios, 2);
       });
     },
     {13}},
    {"WindowVideoOffList",
     [](WriteBack &t) {
       t.WindowStreamOrVideo(Xnv::kVideoPage, [&t] {
         EXPECT_EQ(t.xnv()->nightTimePopUp(0)->currentText(), QStringLiteral("24"));
         EXPECT_EQ(t.xnv()->nightTimePopUp(1)->currentText(), QStringLiteral("75"));
         EXPECT_EQ(t.xnv()->popUpNumOfIR()->currentText(), QStringLiteral("7")) << "seven lamps";
         EXPECT_TRUE(t.xnv()->popUpNumOfIR()->isEnabled());
       });
     },
     {13},
     [](peer::SettingsCameraKnobs &k) { k.ir_record[1] = 24, k.ir_record[2] = 75, k.ir_record[7] = 0x87; }},
    {"WindowNetworkTab", [](WriteBack &t) { t.WindowCameraPage(1); }, {}},
    {"WindowScheduleTab",
     [](WriteBack &t) {
       t.WindowCameraPage(2, [&t] {
         ExpectRowsDrawnOnce(t.xnv()->findChild<QListView *>(QStringLiteral("scheduleOutlineView")), 3);
       });
     },
     {}},
    {"WindowAdminTab", [](WriteBack &t) { t.WindowCameraPage(3); }, {}},
    {"WindowEmailSheet",
     [](WriteBack &t) {
       t.WindowSheet(2, "emailSetupBtn", [&t] { return t.xnv()->emailSheet()->sheet(); },
                     [&t] { return t.xnv()->emailSheet()->updateButton(); });
     },
     {60}},
    {"WindowSpeakerSheet",
     [](WriteBack &t) {
       t.WindowSheet(2, "speakerSetupBtn", [&t] { return t.xnv()->speakerSheet()->sheet(); },
                     [&t] { return t.xnv()->speakerSheet()->updateButton(); });
     },
     {60}},
    {"WindowSdSheet",
     [](WriteBack &t) {
       t.WindowSheet(2, "sdSetupBtn", [&t] { return t.xnv()->sdSheet()->sheet(); },
                     [&t] { return t.xnv()->sdSheet()->updateButton(); });
     },
     {60}},
    {"WindowEmailSheetOffList",
     [](WriteBack &t) {
       t.WindowSheet(2, "emailSetupBtn", [&t] { return t.xnv()->emailSheet()->sheet(); },
                     [&t] { return t.xnv()->emailSheet()->updateButton(); });
       EXPECT_EQ(t.xnv()->emailSheet()->sensitivity()->currentText(), QStringLiteral("15"));
     },
     {60},
     [](peer::SettingsCameraKnobs &k) { k.store[36] = Be32(15); }},
    {"WindowSpeakerSheetOffList",
     [](WriteBack &t) {
       t.WindowSheet(2, "speakerSetupBtn", [&t] { return t.xnv()->speakerSheet()->sheet(); },
                     [&t] { return t.xnv()->speakerSheet()->updateButton(); });
       EXPECT_EQ(t.xnv()->speakerSheet()->loopPopUp()->currentText(), QStringLiteral("12"));
     },
     {60},
     [](peer::SettingsCameraKnobs &k) { k.store[77] = Be32(12); }},
};

INSTANTIATE_TEST_SUITE_P(Settings, WriteBack, ::testing::ValuesIn(kPanelRows),
                         [](const ::testing::TestParamInfo<PageRow> &info) {
                           return std::string(info.param.name) +
                                  (info.param.changes ? "_WritesTheChangeAlone" : "_WritesBackWhatItRead");
                         });

}  // namespace
