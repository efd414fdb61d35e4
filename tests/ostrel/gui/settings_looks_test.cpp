// What a user sees of the settings panel and the settings window, against the real engine
// (tools/wsqc) and the settings camera of the shared rig: the panel and the window are built as
// the application builds them (PanelMount, the main window's handleXNVShowSetting), driven with
// mouse clicks, and judged on the widgets' geometry and on their pixels (grab()).
//
//   Wi-Fi         every network name reads on its row (ink on the row's ground), in the panel and
//                 in the window's sheet; the IP-settings arrow stands on the configured row,
//                 beside its name.
//   NAS/cloud     every row of the page has its label, the state line says the store's state.
//   Reboot        the upgrade form and its buttons leave with the reboot; the camera gets the
//                 reboot, the spinner turns to the end of the hold, nothing is said.
//   Time period   the arrow stands on the chosen period's row.
//   Tabs          no tab title is cut.
//   DHCP/static   the panel's wired page and the window's network tab draw the two alike, the
//                 chosen one filled with the highlight.
//   Window sheets the Wi-Fi sheet's arrow is a picture, and nothing of the sheet moves or covers
//                 its buttons through an Update and its alert, nor do the e-mail and SD-card
//                 sheets' through their read; the SD-card sheet's labels end before the choices
//                 they name.
//   Labels        the account rows among capitalised ones carry capitals too.
//   In place      the video and night-mode windows, and the settings window's stream and video
//                 pages, keep every control where it is through their read and a write (suite
//                 WindowsInPlace).
//
// Runs offscreen with the other GUI tests, and again on a virtual X screen at the screen's own
// density and at twice it (ctest settings_looks.<road>.screen_x1 and _x2, looks.WindowsInPlace.*);
// pictures of each state land in the artifacts folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QChartView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "app/catalogue_fetcher.h"
#include "app/main_window.h"
#include "app/panel_mount.h"
#include "app/small_windows.h"
#include "ostrel/gui/catalogue_server.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/looks_support.h"
#include "ostrel/gui/settings_e2e_support.h"
#include "ostrel/gui/user_input.h"
#include "ostrel/gui/xvfb_support.h"
#include "settings/core/admin_session.h"
#include "settings/core/camera_capabilities.h"
#include "settings/pages/temperature_chart.h"
#include "settings/pages/temperature_record.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "settings/window/night_mode_window.h"
#include "settings/window/video_settings_window.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/window_sheet_wifi.h"
#include "settings/window/xnv_setting_view.h"
#include "tree/camera_tree.h"
#include "link/share_data.h"
#include "ui/strings.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;
using namespace user_input;
using ui::localized;

// One scanned network as the camera lists it: a 32-byte name, the signal level, a spare byte, the
// security mode and a pad byte.
peer::Bytes ApRecord(const std::string &name, uint8_t level, uint8_t mode) {
  peer::Bytes r(36, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 32), r.begin());
  r[32] = level;
  r[34] = mode;
  return r;
}

constexpr char kLongSsid[] = "Lab 5 GHz, second floor (east)!";
constexpr int kModel = 120;
constexpr int32_t kFeatures = 0x10 | 0x80 | 0x800 | settings::kFeatureCloudRecording;

// The picture of `w` as it is on the screen, saved under artifacts/settings_looks.
QImage Shot(QWidget *w, const QString &name) {
  QCoreApplication::processEvents();
  const QPixmap pix = w->grab();
  const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/settings_looks");
  QDir().mkpath(dir);
  const qreal dpr = pix.devicePixelRatio();
  const QString platform = QGuiApplication::platformName();
  pix.save(QStringLiteral("%1/%2-%3%4.png").arg(dir, name, platform, dpr > 1 ? QStringLiteral("@%1x").arg(dpr) : QString()));
  QImage img = pix.toImage().convertToFormat(QImage::Format_RGB32);
  return img;
}

int Luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// Pixels of `r` (the shot widget's own coordinates) whose brightness stands apart from `ground`
// by more than a third of the scale: text a reader can tell from the ground it is drawn on.
int InkPixels(const QImage &img, const QRect &r, qreal dpr, QRgb ground) {
  const QRect px(QPoint(int(r.left() * dpr), int(r.top() * dpr)), QPoint(int(r.right() * dpr), int(r.bottom() * dpr)));
  int ink = 0;
  for (int y = std::max(0, px.top()); y <= std::min(img.height() - 1, px.bottom()); ++y)
    for (int x = std::max(0, px.left()); x <= std::min(img.width() - 1, px.right()); ++x)
      if (std::abs(Luma(img.pixel(x, y)) - Luma(ground)) > 85) ++ink;
  return ink;
}

// The shown text of a panel field or label.
QString ShownText(QWidget *w) {
  if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
  if (auto *e = qobject_cast<QLineEdit *>(w)) return e->echoMode() == QLineEdit::Normal ? e->text() : QString();
  if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
  if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
  return {};
}

// The width `text` takes in `w`'s font, its tabs expanded to the panel's 28-point stops.
int TextWidth(QWidget *w, const QString &text) {
  const QFontMetrics fm(w->font());
  return fm.boundingRect(QRect(0, 0, 100000, 1000), Qt::TextExpandTabs, text, 28).width();
}

// Whether every line of `text` fits the widget's width in its font, with `margin` beside it.
::testing::AssertionResult Fits(QWidget *w, const QString &text, int margin = 0) {
  for (const QString &line : text.split('\n')) {
    const int need = TextWidth(w, line) + margin;
    if (need > w->width())
      return ::testing::AssertionFailure() << "\"" << line.toStdString() << "\" needs " << need << " of "
                                         << w->width();
  }
  return ::testing::AssertionSuccess();
}

// A small settings window of type W on the screen: the window, its Update and its spinner.
struct SmallWindowShown {
  QDialog *window = nullptr;
  QPushButton *update = nullptr;
  QProgressBar *spinner = nullptr;
};
template <typename W>
SmallWindowShown ShownSmallWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<W *>(w); d != nullptr && d->isVisible())
      return {d, d->updateButton(), d->progressIndicator()};
  return {};
}

class SettingsLooks : public SettingsE2eRig {
 protected:
  void AddKnobs(peer::SettingsCameraKnobs &k) override {
    // Wi-Fi on, configured for "Home" (WPA), by DHCP; three networks around, one with a long name.
    k.store[18] = Be32(1);
    k.store[19] = TextValue("Home");
    k.store[20] = Be32(2);
    k.store[27] = Be32(1);
    peer::Bytes aps = Be32(3);
    for (const peer::Bytes &r : {ApRecord("Cafe", 3, 0), ApRecord("Home", 5, 2), ApRecord(kLongSsid, 2, 1)})
      aps.insert(aps.end(), r.begin(), r.end());
    k.store[25] = aps;
    // NAS/cloud: a NAS, always recording, circular at 50 GB free, mounted.
    k.store[89] = Be32(0);
    k.store[90] = Be32(2);
    k.store[91] = Be32(7);
    k.store[92] = Be32(50);
    k.store[93] = Be32(1);
    k.store[94] = Be32(2);
    k.store[95] = {127, 0, 0, 9};
    k.store[96] = TextValue("nas");
    k.store[97] = TextValue("share");
    k.store[98] = TextValue("keeper");
    k.store[99] = TextValue("naspw");
    k.store[100] = TextValue("token");
    k.store[101] = TextValue("secret");
    // An empty schedule table, for the scheduling page.
    k.store[56] = peer::Bytes(196, 0);
    // PPPoE on, with its account.
    k.store[33] = Be32(1);
    k.store[34] = TextValue("dialer");
    k.store[35] = TextValue("dialpw");
    // The SD card: recording by schedule, circular when full, a card that records.
    k.store[51] = Be32(1);
    k.store[52] = Be32(1);
    k.store[53] = Be32(2);
    k.store[54] = Be32(7600);
    k.store[55] = Be32(1200);
    // A month of hourly temperatures, 12 to 31 degrees, the newest taken now.
    peer::Bytes history(pages::TemperatureRecord::kSize, 0);
    const auto now = uint32_t(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < 4; ++i) history[size_t(i)] = uint8_t(now >> (8 * i));
    for (size_t i = 0; i < pages::TemperatureRecord::kSamples; ++i) history[4 + i] = uint8_t(12 + (i * 7) % 20);
    k.store[88] = history;
  }
  void SetUp() override {
    SettingsE2eRig::SetUp();
    if (HasFatalFailure()) return;
    // The viewer's LAN search; the camera answers with the answer of the suite.
    FindCameraOnTheLan(lanAnswer_);
  }
  void TearDown() override {
    if (panel_ != nullptr) {
      mount_.reset();
      delete panel_;  // no main window took it
      panel_ = nullptr;
    }
    window_.reset();
    looks_.reset();
    SettingsE2eRig::TearDown();
  }
  link::ShareData &ReplyModel() override { return *link::ShareData::instance(); }

  void OpenPanel() {
    mount_ = std::make_unique<app::PanelMount>(nullptr, nullptr);
    panel_ = mount_->panel();
    auto node = std::make_shared<SimplePanelNode>();
    node->name_ = QStringLiteral("porch");
    node->camID_ = QString::fromLatin1(kCam);
    node->password_ = QStringLiteral("pw");
    node->camModel_ = kModel;
    node->features_ = kFeatures;
    panel_->setNodeData(node);
    panel_->resize(int(kContentWidth), int(kContentHeight));
    panel_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_));
    panel_->showTabButton(SETTING_TABS_CAMERA);
  }
  PanelControls &c() { return panel_->controls(); }

  void PanelLogin() {
    Click(c().btnArray[SETTING_TAB_CAMERA_SETTING]);
    AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
    ASSERT_TRUE(PumpUntil([this] { return !c().cameraSettingTable[0]->isHidden(); }, 10s)) << "no login";
  }

  // A page of the camera-setting list, read and loaded.
  void OpenPage(int group, int page, const std::function<bool()> &loaded) {
    Click(c().cameraSettingTable[size_t(group)]);
    const size_t reads = camera_.ReceivedWithOp(63).size();
    Click(c().cameraSettingTable2[size_t(page - 10)]);
    ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(63).size() > reads && loaded(); }, 15s))
        << "page " << page << " did not load: " << ModalText();
  }

  // Each row of a Wi-Fi list shows its name as ink on the row's ground, and the name fits the
  // room before the images.
  void ExpectNamesRead(QListView *list, const QString &shot) {
    ASSERT_NE(list->model(), nullptr);
    const QImage img = Shot(list->viewport(), shot);
    const qreal dpr = list->viewport()->devicePixelRatioF();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex i = list->model()->index(row, 0);
      const QRect r = list->visualRect(i);
      const QString name = i.data().toString();
      // The ground of the row, where nothing is drawn: its first column.
      const QRgb ground = img.pixel(int(r.left() * dpr) + 1, int(r.top() * dpr) + 2);
      const QRect text(r.left(), r.top(), pages::WifiRowDelegate::kLockX, r.height());
      EXPECT_GT(InkPixels(img, text, dpr, ground), 15 * dpr * dpr) << "row " << row << " \"" << name.toStdString()
                                                                   << "\" does not read on its ground";
      QFont f(QStringLiteral("Geneva"));
      f.setPixelSize(13);
      EXPECT_LE(QFontMetrics(f).horizontalAdvance(name), pages::WifiRowDelegate::kLockX) << name.toStdString();
    }
  }

  // The arrow stands on the row's height, beside the name (never over it), inside the list.
  void ExpectArrowOnRow(QListView *list, QWidget *arrow, int row) {
    ASSERT_FALSE(arrow->isHidden());
    ASSERT_EQ(arrow->parentWidget(), list->viewport());
    const QModelIndex i = list->model()->index(row, 0);
    const QRect r = list->visualRect(i);
    EXPECT_TRUE(r.contains(QPoint(r.center().x(), arrow->geometry().center().y())))
        << "arrow at y " << arrow->geometry().center().y() << ", row " << row << " spans " << r.top() << ".."
        << r.bottom();
    QFont f(QStringLiteral("Geneva"));
    f.setPixelSize(13);
    EXPECT_GE(arrow->x(), QFontMetrics(f).horizontalAdvance(i.data().toString())) << "the arrow covers the name";
    EXPECT_LE(arrow->geometry().right(), list->viewport()->width());
    // A picture, not a blank square: a mark stands out from the colour most of its frame has.
    QCoreApplication::processEvents();
    const QImage img = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = list->viewport()->devicePixelRatioF();
    const QRect at = arrow->geometry();
    QHash<QRgb, int> tones;
    for (int y = int(at.top() * dpr); y < int((at.bottom() + 1) * dpr); ++y)
      for (int x = int(at.left() * dpr); x < int((at.right() + 1) * dpr); ++x) ++tones[img.pixel(x, y)];
    QRgb plate = 0;
    for (auto t = tones.cbegin(); t != tones.cend(); ++t)
      if (t.value() > tones.value(plate)) plate = t.key();
    EXPECT_GT(InkPixels(img, at, dpr, plate), 12 * dpr * dpr) << "the arrow shows no picture on its row";
  }

  // The settings window as the camera list's menu opens it, logged in on its camera page.
  void OpenWindowCameraPage() {
    window_ = std::make_unique<app::MainWindow>();
    window_->show();
    tree::SimpleNodeData node;
    node.name = QStringLiteral("porch");
    node.camID = QString::fromLatin1(kCam);
    node.password = QStringLiteral("pw");
    node.camModel = kModel;
    node.supported_features = kFeatures;
    window_->handleXNVShowSetting(node);
    view_ = window_->xnvSettingView();
    ASSERT_NE(view_, nullptr);
    auto *bar = view_->findChild<QToolBar *>(QStringLiteral("toolbar"));
    ASSERT_NE(bar, nullptr);
    // A login the panel made already holds for the window too: no prompt then.
    const bool held = settings::AdminSession::find(QString::fromLatin1(kCam)).has_value();
    Click(bar->widgetForAction(view_->toolbarItem(3)));
    if (!held) AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
    ASSERT_TRUE(PumpUntil(
        [&] {
          auto *ip = view_->findChild<QLabel *>(QStringLiteral("infoIpValue"));
          return ip != nullptr && ip->text() == QLatin1String("127.0.0.2");
        },
        15s))
        << "no login: " << ModalText();
  }

  // A tab of the window's camera page, clicked and read.
  void ReadWindowTab(int tab) {
    const size_t reads = camera_.ReceivedWithOp(63).size();
    ClickTab(view_->cameraTabs()->tabBar(), tab);
    // The read has gone out and its answer come in (the spinner stops with it).
    ASSERT_TRUE(PumpUntil(
        [&] {
          return camera_.ReceivedWithOp(63).size() > reads && !view_->cameraSpinner()->isVisible() &&
                 view_->cameraUpdateButton()->isEnabled();
        },
        15s))
        << "tab " << tab << " did not load: " << ModalText();
  }

  // The window's Wi-Fi sheet with the camera's scan in its list.
  QListView *OpenWindowWifiSheet() {
    OpenWindowCameraPage();
    if (HasFatalFailure()) return nullptr;
    ReadWindowTab(1);
    if (HasFatalFailure()) return nullptr;
    Click(view_->findChild<QPushButton *>(QStringLiteral("wifiSetupBtn")));
    auto *list = view_->findChild<QListView *>(QStringLiteral("wifiListOutlineView"));
    if (list == nullptr) {
      ADD_FAILURE() << "no Wi-Fi list";
      return nullptr;
    }
    if (!PumpUntil([&] { return list->isVisible() && list->model()->rowCount() == 4; }, 20s)) {
      ADD_FAILURE() << "no scan in the sheet: " << ModalText();
      return nullptr;
    }
    return list;
  }

  // Of two halves of a DHCP/static pair, `chosen` is the one chosen, and a reader sees it: the
  // halves have one size, the chosen one is filled with the highlight and the other is not, and
  // each title reads on its fill.
  void ExpectChosenStandsOut(QPushButton *chosen, QPushButton *other, const QString &shot) {
    ASSERT_TRUE(chosen->isVisible());
    ASSERT_TRUE(other->isVisible());
    EXPECT_TRUE(chosen->isChecked()) << chosen->text().toStdString();
    EXPECT_FALSE(other->isChecked()) << other->text().toStdString();
    EXPECT_EQ(chosen->size(), other->size()) << "the two are drawn alike";
    QWidget *pair = chosen->parentWidget();
    ASSERT_EQ(other->parentWidget(), pair);
    EXPECT_EQ(chosen->y(), other->y());
    const QImage img = Shot(pair, shot);
    const qreal dpr = pair->devicePixelRatioF();
    // A strip of each half's ground, clear of its rounded corners and of its centred title.
    auto groundOf = [&](QPushButton *b) {
      const QRect r = b->geometry();
      return QRect(QPoint(int((r.left() + 3) * dpr), int((r.top() + 5) * dpr)),
                   QPoint(int((r.left() + 5) * dpr), int((r.bottom() - 5) * dpr)));
    };
    const xvfb_test::Mean chosenFill = xvfb_test::MeanOf(img, groundOf(chosen));
    const xvfb_test::Mean otherFill = xvfb_test::MeanOf(img, groundOf(other));
    ASSERT_TRUE(chosenFill.valid && otherFill.valid);
    const QColor h = chosen->palette().color(QPalette::Active, QPalette::Highlight);
    const xvfb_test::Mean highlight{double(h.red()), double(h.green()), double(h.blue()), true};
    EXPECT_LT(xvfb_test::Distance(chosenFill, highlight), xvfb_test::kSame)
        << "the chosen one " << xvfb_test::Describe(chosenFill) << " is not the highlight "
        << xvfb_test::Describe(highlight);
    EXPECT_GT(xvfb_test::Distance(chosenFill, otherFill), 2 * xvfb_test::kSame)
        << "chosen " << xvfb_test::Describe(chosenFill) << " and not chosen " << xvfb_test::Describe(otherFill)
        << " look alike";
    for (QPushButton *b : {chosen, other}) {
      const QRect g = groundOf(b);
      const QRgb ground = img.pixel(g.center());
      const QRect title(b->geometry().center() - QPoint(b->width() / 4, b->height() / 4),
                        QSize(b->width() / 2, b->height() / 2));
      EXPECT_GT(InkPixels(img, title, dpr, ground), 15 * dpr * dpr)
          << "\"" << b->text().toStdString() << "\" does not read";
    }
  }

  std::unique_ptr<looks_test::ProgramLooks> looks_;
  settings::xnv::XNVSettingView *view_ = nullptr;
  std::unique_ptr<app::PanelMount> mount_;
  SettingPanel *panel_ = nullptr;
  std::unique_ptr<app::MainWindow> window_;
  peer::LanAnswer lanAnswer_;
};

TEST_F(SettingsLooks, PanelWifiNamesReadAndTheArrowStandsOnTheConfiguredRow) {
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  QListView *list = c().wifiListOutlineView;
  OpenPage(1, SETTING_PAGE_WIFI_NETWORK,
           [&] { return !c().wifiListScrollView->isHidden() && list->model() && list->model()->rowCount() == 4; });
  ASSERT_FALSE(HasFatalFailure());
  ExpectNamesRead(list, QStringLiteral("panel-wifi"));
  ExpectArrowOnRow(list, c().wifiIPSettingButton, 1);
  Shot(panel_, QStringLiteral("panel-wifi-page"));
}

TEST_F(SettingsLooks, NasPageShowsEveryLabelAndTheState) {
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  auto &rows = c().nasDropboxItemArray;
  OpenPage(2, SETTING_PAGE_NAS_CLOUD, [&] { return ShownText(rows[23]) == localized("mountsuccess"); });
  ASSERT_FALSE(HasFatalFailure());
  QScrollArea *area = c().nas_cloudStorageScrollView;
  ASSERT_TRUE(area->isVisible());
  QWidget *doc = c().nas_cloudStorageView;
  // Recording always, by disk space, on a NAS: rows 0-6, 8-10 and 12-15 with their labels, and the
  // state line; row 7 (keep days) shares row 8's place and stays hidden.
  for (int r : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15}) {
    QWidget *label = rows[size_t(2 * r)];
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisibleTo(doc)) << "row " << r << " has no label";
    const QString text = ShownText(label);
    EXPECT_FALSE(text.isEmpty()) << "row " << r;
    EXPECT_TRUE(Fits(label, text, 5)) << "row " << r;
  }
  EXPECT_FALSE(rows[14]->isVisibleTo(doc)) << "keep-days row hidden when by disk space";
  QWidget *state = rows[23];
  EXPECT_TRUE(state->isVisibleTo(doc));
  EXPECT_TRUE(Fits(state, ShownText(state)));
  // The labels read on the page: ink where the label's text is.
  area->ensureWidgetVisible(rows[0]);
  // The whole panel: the page's rows are drawn on the panel's own ground.
  const QImage img = Shot(panel_, QStringLiteral("panel-nas-top"));
  const qreal dpr = panel_->devicePixelRatioF();
  for (int r : {0, 1, 2}) {
    QWidget *label = rows[size_t(2 * r)];
    const QRect at(label->mapTo(panel_, QPoint(0, 0)), label->size());
    // Inside the label's frame line: only the text's own pixels count.
    const QRect text(at.left() + 3, at.top() + 3, TextWidth(label, ShownText(label)) + 4, at.height() - 6);
    const QRgb ground = img.pixel(std::min(img.width() - 1, int((at.left() + 300) * dpr)), int(at.center().y() * dpr));
    EXPECT_GT(InkPixels(img, text, dpr, ground), 15 * dpr * dpr) << "row " << r << " label unread";
  }
  area->ensureWidgetVisible(state);
  Shot(panel_, QStringLiteral("panel-nas-state"));
}

TEST_F(SettingsLooks, RebootTakesTheUpgradeFormAwayAndReachesTheCamera) {
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  Click(c().cameraSettingTable[3]);       // "admin"
  Click(c().cameraSettingTable2[8]);      // "upgrade": the form, no request
  ASSERT_TRUE(c().upgradeItemArray[1]->isVisible());
  ASSERT_TRUE(c().updateButton->isVisible());
  Shot(panel_, QStringLiteral("panel-upgrade"));

  Click(c().cameraSettingTable2[9]);  // "reboot"
  QMessageBox *question = WaitMessageBox();
  ASSERT_NE(question, nullptr) << "no question before the reboot";
  EXPECT_EQ(question->text(), localized("are you sure to reboot the remote device?"));
  QElapsedTimer held;
  held.start();
  Answer(localized("ok"));
  for (QWidget *w : c().upgradeItemArray) EXPECT_FALSE(w->isVisible()) << "the upgrade form stays";
  EXPECT_FALSE(c().checkFirmwareButton->isVisible());
  EXPECT_FALSE(c().updateButton->isVisible()) << "an \"update\" that does nothing";
  EXPECT_EQ(c().cameraSettingTitle->text(), localized("reboot"));
  EXPECT_TRUE(c().cameraSettingTitle->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return camera_.stored().count(6) > 0; }, 10s)) << "the reboot did not reach the camera";
  EXPECT_TRUE(c().progressIndicator->isVisible()) << "the hold shows the spinner";
  Shot(panel_, QStringLiteral("panel-rebooting"));
  // The hold lasts 30 ticks from the request, then ends without a word.
  ASSERT_TRUE(PumpUntil([&] { return c().progressIndicator->isHidden(); }, 40s)) << "the spinner never stopped";
  // A timer may run late, never much early (a coarse timer's 5%): the hold was not cut short.
  EXPECT_GE(held.elapsed(), 30 * 100 * 95 / 100) << "the hold ended early";
  EXPECT_EQ(WaitMessageBox(nullptr, 0), nullptr) << ModalText();
}

TEST_F(SettingsLooks, TimePeriodArrowStandsOnTheChosenRow) {
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  QListView *list = c().optionOutlineView;
  OpenPage(2, SETTING_PAGE_SCHEDULING, [&] { return !c().optionScrollView->isHidden() && list->model()->rowCount() == 1; });
  ASSERT_FALSE(HasFatalFailure());
  Click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());  // "add schedule"
  ASSERT_FALSE(c().schedulingScrollView->isHidden());
  Click(c().scheduleItemArray[22]);  // "time period"
  QListView *periods = c().additionalOutlineView;
  ASSERT_FALSE(c().additionalScrollView->isHidden());
  ASSERT_EQ(periods->model()->rowCount(), 3);
  for (int row : {2, 0, 1}) {
    SCOPED_TRACE(row);
    Click(periods->viewport(), periods->visualRect(periods->model()->index(row, 0)).center());
    ExpectArrowOnRow(periods, c().timeperiodButton, row);
  }
  Shot(panel_, QStringLiteral("panel-time-period"));
}

// Every text the chart draws (the hour labels under the day view, the degrees beside it), as the
// chart's scene holds it.
QStringList ChartTexts(QChartView *view) {
  QStringList out;
  for (QGraphicsItem *item : view->scene()->items())
    if (auto *t = dynamic_cast<QGraphicsTextItem *>(item); t != nullptr && t->isVisible()) out << t->toPlainText();
  return out;
}

TEST_F(SettingsLooks, TemperatureChartHourLabelsAreWhole) {
  // The camera says it keeps a temperature history (function byte 1, bit 0) when searched again.
  lanAnswer_.bits[1] |= 0x1;
  const size_t reports = forwardedOfType(16);
  ASSERT_GT(link::AutoSearchRequest(), 0);
  std::vector<peer::Received> searches = lan_.TakeSearches(3s);
  ASSERT_FALSE(searches.empty());
  ASSERT_TRUE(lan_.AnswerFrom(peer::Ipv4("127.0.0.2"), searches.front().from, lanAnswer_));
  ASSERT_TRUE(PumpUntil([&] { return forwardedOfType(16) > reports; }, 5s)) << "no search report";

  OpenPanel();
  ASSERT_FALSE(c().btnArray[SETTING_TAB_TEMPERATURE_CHART]->isHidden()) << "no temperature tab";
  Click(c().btnArray[SETTING_TAB_TEMPERATURE_CHART]);
  pages::TemperatureChartView *chart = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        chart = panel_->findChild<pages::TemperatureChartView *>();
        return chart != nullptr && chart->isVisible() && ChartTexts(chart).contains(QStringLiteral("12"));
      },
      15s))
      << "no day chart: " << ModalText();
  QCoreApplication::processEvents();
  const QStringList texts = ChartTexts(chart);
  int hours = 0;
  for (const QString &t : texts) {
    EXPECT_FALSE(t.contains(QChar(0x2026)) || t.contains(QStringLiteral("..."))) << "cut label \"" << t.toStdString() << "\"";
    bool number = false;
    const int h = QString(t).remove(QChar(0x200B)).toInt(&number);
    if (number && h >= 0 && h <= 23) ++hours;
  }
  // A day of hours under the plot (and the degrees beside it).
  EXPECT_GE(hours, 24) << texts.join(QLatin1Char('|')).toStdString();
  Shot(chart, QStringLiteral("panel-temperature-day"));
}

TEST_F(SettingsLooks, NoTabTitleIsCut) {
  OpenPanel();
  QCoreApplication::processEvents();
  for (PanelButton *tab : c().btnArray) {
    if (tab->isHidden()) continue;
    EXPECT_TRUE(Fits(tab, tab->text(), 4)) << tab->text().toStdString();
  }
  Shot(panel_, QStringLiteral("panel-tabs"));
}

TEST_F(SettingsLooks, WindowWifiSheetNamesReadAndTheArrowStandsOnTheConfiguredRow) {
  QListView *list = OpenWindowWifiSheet();
  ASSERT_NE(list, nullptr);
  ExpectNamesRead(list, QStringLiteral("window-wifi"));
  ExpectArrowOnRow(list, view_->findChild<QAbstractButton *>(QStringLiteral("wifiIPSettingButton")), 1);
  Shot(list->window(), QStringLiteral("window-wifi-sheet"));
}

// In the program's own looks: the sheet's list stands between its form and its buttons, and the
// DHCP update with its alert moves nothing of the sheet and lays nothing over its buttons.
TEST_F(SettingsLooks, WindowWifiSheetStaysInPlaceThroughAnUpdate) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  QListView *list = OpenWindowWifiSheet();
  ASSERT_NE(list, nullptr);
  QWidget *sheet = list->window();
  auto *update = sheet->findChild<QPushButton *>(QStringLiteral("wifiUpdateBtn"));
  auto *cancel = sheet->findChild<QPushButton *>(QStringLiteral("wifiCancelBtn"));
  ASSERT_NE(update, nullptr);
  ASSERT_NE(cancel, nullptr);
  ExpectArrowOnRow(list, sheet->findChild<QAbstractButton *>(QStringLiteral("wifiIPSettingButton")), 1);
  QCoreApplication::processEvents();
  Shot(sheet, QStringLiteral("window-wifi-sheet-looks"));
  const auto expectTidy = [&](const char *when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(looks_test::Overlaps(sheet), QStringList());
    const QRect rows = looks_test::RectIn(sheet, list->parentWidget());
    EXPECT_LT(rows.bottom(), looks_test::RectIn(sheet, update).top()) << "the list reaches the buttons";
    EXPECT_LT(rows.bottom(), looks_test::RectIn(sheet, cancel).top()) << "the list reaches the buttons";
    EXPECT_TRUE(sheet->rect().contains(looks_test::RectIn(sheet, update))) << "the buttons leave the sheet";
  };
  expectTidy("loaded");
  const auto before = looks_test::Places(sheet);
  const QSize sizeBefore = sheet->size();

  const size_t writes = camera_.ReceivedWithOp(60).size();
  Click(update);
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes; }, 10s)) << "no write";
  // The camera's answer reaches the sheet while the rig hands it over; then its alert.
  ASSERT_TRUE(PumpUntil([&] { return WaitMessageBox(nullptr, 0) != nullptr; }, 10s)) << "no alert";
  EXPECT_EQ(Answer(localized("ok")), localized("update settings success"));
  ASSERT_TRUE(PumpUntil([&] { return update->isEnabled(); }, 10s));
  QCoreApplication::processEvents();
  expectTidy("after the update and its alert");
  EXPECT_EQ(looks_test::Moved(before, looks_test::Places(sheet)), QStringList());
  EXPECT_EQ(sheet->size(), sizeBefore);
  Shot(sheet, QStringLiteral("window-wifi-sheet-after-update"));
}

// The panel's wired page and the window's network tab: the camera's fixed address chooses
// "Static", and a reader sees which is chosen; a click on "DHCP" moves the highlight.
TEST_F(SettingsLooks, DhcpOrStaticReadsAtAGlance) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  SegmentedControl *panelPair = c().wiredStateSegmentedControl;
  OpenPage(1, SETTING_PAGE_WIRED_NETWORK, [&] { return !panelPair->isHidden(); });
  ASSERT_FALSE(HasFatalFailure());
  {
    SCOPED_TRACE("panel");
    ExpectChosenStandsOut(panelPair->segmentButton(1), panelPair->segmentButton(0),
                          QStringLiteral("panel-wired-static"));
    Click(panelPair->segmentButton(0));
    ExpectChosenStandsOut(panelPair->segmentButton(0), panelPair->segmentButton(1), QStringLiteral("panel-wired-dhcp"));
    Shot(panel_, QStringLiteral("panel-wired-page"));
  }

  OpenWindowCameraPage();
  ASSERT_FALSE(HasFatalFailure());
  ReadWindowTab(1);
  ASSERT_FALSE(HasFatalFailure());
  SCOPED_TRACE("window");
  auto *dhcp = view_->findChild<QPushButton *>(QStringLiteral("segmentDhcp"));
  auto *fixed = view_->findChild<QPushButton *>(QStringLiteral("segmentStatic"));
  ASSERT_NE(dhcp, nullptr);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(dhcp->text(), localized("dhcp"));
  EXPECT_EQ(fixed->text(), localized("static"));
  ExpectChosenStandsOut(fixed, dhcp, QStringLiteral("window-network-static"));
  EXPECT_TRUE(view_->wiredField(0)->isEnabled());
  Click(dhcp);
  ExpectChosenStandsOut(dhcp, fixed, QStringLiteral("window-network-dhcp"));
  EXPECT_FALSE(view_->wiredField(0)->isEnabled()) << "DHCP takes the address form away";
  Shot(view_, QStringLiteral("window-network-tab"));
}

// The SD-card sheet: each label ends well before the choice it names, and nothing overlaps.
TEST_F(SettingsLooks, WindowSdSheetLabelsEndBeforeTheirChoices) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  OpenWindowCameraPage();
  ASSERT_FALSE(HasFatalFailure());
  ReadWindowTab(2);
  ASSERT_FALSE(HasFatalFailure());
  Click(view_->findChild<QPushButton *>(QStringLiteral("sdSetupBtn")));
  settings::xnv::WindowSdSheet *sd = view_->sdSheet();
  ASSERT_TRUE(PumpUntil([&] { return sd->sheet()->isVisible() && sd->loaded(); }, 15s)) << ModalText();
  QCoreApplication::processEvents();
  QWidget *sheet = sd->sheet();
  EXPECT_TRUE(sd->scheduleRow()->isChecked());
  for (auto [choice, name] :
       {std::pair{sd->alwaysRow(), "sdAlwaysLabel"}, std::pair{sd->scheduleRow(), "sdScheduleLabel"},
        std::pair{sd->circularRow(), "sdCircularLabel"}, std::pair{sd->stopRow(), "sdStopLabel"}}) {
    auto *label = sheet->findChild<QLabel *>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    SCOPED_TRACE(label->text().toStdString());
    const QRect l = looks_test::RectIn(sheet, label);
    const QRect text = label->contentsRect().translated(l.topLeft());
    const int textEnd = text.left() + label->fontMetrics().horizontalAdvance(label->text());
    QStyleOptionButton opt;
    opt.initFrom(choice);
    const QRect mark = choice->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, choice);
    const QRect at(choice->mapTo(sheet, mark.topLeft()), mark.size());
    EXPECT_GE(at.left() - textEnd, 12) << "the label's text ends at " << textEnd << ", its choice's mark begins at "
                                       << at.left();
    EXPECT_LT(std::abs(l.center().y() - at.center().y()), at.height()) << "the choice stands on its label's row";
  }
  EXPECT_EQ(looks_test::Overlaps(sheet), QStringList());
  Shot(sheet, QStringLiteral("window-sd-sheet"));
}

// The e-mail and SD-card sheets keep their rows where they are while they read, once they have
// read, and through the SD card's Update and its alert: the room their spinner takes is never
// spread between the rows.
TEST_F(SettingsLooks, WindowAlarmSheetsStayInPlaceThroughTheirReadAndAnUpdate) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  OpenWindowCameraPage();
  ASSERT_FALSE(HasFatalFailure());
  ReadWindowTab(2);
  ASSERT_FALSE(HasFatalFailure());
  const struct {
    const char *button;
    settings::xnv::WindowAlarmSheet *sheet;
  } sheets[] = {{"emailSetupBtn", view_->emailSheet()}, {"sdSetupBtn", view_->sdSheet()}};
  for (const auto &s : sheets) {
    SCOPED_TRACE(s.button);
    QWidget *sheet = s.sheet->sheet();
    Click(view_->findChild<QPushButton *>(QString::fromLatin1(s.button)));
    // The camera's answer waits until the rig hands it over: the sheet as it reads.
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_TRUE(s.sheet->spinner()->isVisible()) << "no read under way";
    QCoreApplication::processEvents();
    const auto reading = looks_test::Places(sheet);
    const QSize readingSize = sheet->size();
    ASSERT_TRUE(PumpUntil([&] { return s.sheet->loaded() && !s.sheet->spinner()->isVisible(); }, 15s)) << ModalText();
    QCoreApplication::processEvents();
    EXPECT_EQ(looks_test::Moved(reading, looks_test::Places(sheet)), QStringList()) << "read";
    EXPECT_EQ(sheet->size(), readingSize);
    EXPECT_EQ(looks_test::Overlaps(sheet), QStringList());
  }
  // The SD card's Update, answered, and its alert.
  settings::xnv::WindowSdSheet *sd = view_->sdSheet();
  QWidget *sheet = sd->sheet();
  const auto loaded = looks_test::Places(sheet);
  const size_t writes = camera_.ReceivedWithOp(60).size();
  Click(sd->updateButton());
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes; }, 10s)) << "no write";
  ASSERT_TRUE(PumpUntil([&] { return WaitMessageBox(nullptr, 0) != nullptr; }, 10s)) << "no alert";
  EXPECT_EQ(Answer(localized("ok")), localized("update settings success"));
  ASSERT_TRUE(PumpUntil([&] { return sd->updateButton()->isEnabled() && !sd->spinner()->isVisible(); }, 10s));
  QCoreApplication::processEvents();
  EXPECT_EQ(looks_test::Moved(loaded, looks_test::Places(sheet)), QStringList()) << "update";
  Shot(sheet, QStringLiteral("window-sd-sheet-after-update"));
}

// ---------------------------------------------------------------------------------------------
// Windows that hold still through a read and a write
//
// The video reads below leave the engine's camera status in the shared model (it follows every
// video read), which then keeps the camera's function bits from before a later search: a suite of
// their own runs them in a process of their own, apart from the temperature chart's search.
class WindowsInPlace : public SettingsLooks {};

// The video and night-mode windows as the camera menu opens them (SmallWindows, which the menu's
// items call), once their read is in: nothing of either moves while its write is under way (the
// credentials taken, the spinner turning beside the buttons) nor once the write's answer is up
// over it. The spinner stands taller than the buttons, and keeps its room when hidden.
TEST_F(WindowsInPlace, SmallWindowsThroughTheirReadAndWrite) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  window_ = std::make_unique<app::MainWindow>();
  app::SmallWindows small(window_.get());
  const struct {
    const char *name;
    std::function<void()> open;
    SmallWindowShown (*shown)();
    uint8_t readOp, writeOp;
    const char *success;
  } windows[] = {
      {"video", [&] { small.getVideoSettings(QString::fromLatin1(kCam), QStringLiteral("porch")); },
       &ShownSmallWindow<settings::window::VideoSettingsWindow>, 16, 13, "update settings success"},
      {"night-mode", [&] { small.getNightModeSettings(QString::fromLatin1(kCam)); },
       &ShownSmallWindow<settings::window::NightModeSettingsWindow>, 22, 24, "set night mode settings success"},
  };
  for (const auto &w : windows) {
    SCOPED_TRACE(w.name);
    const QString name = QString::fromLatin1(w.name);
    const size_t reads = camera_.ReceivedWithOp(w.readOp).size();
    w.open();
    SmallWindowShown s;
    ASSERT_TRUE(PumpUntil([&] { return (s = w.shown()).window != nullptr && s.update->isEnabled(); }, 15s))
        << "no window after the read: " << ModalText();
    EXPECT_GT(camera_.ReceivedWithOp(w.readOp).size(), reads) << "opened without a read";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window));
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.spinner->isVisible());
    EXPECT_EQ(looks_test::Overlaps(s.window), QStringList());
    const auto opened = looks_test::Places(s.window);
    const QSize size = s.window->size();
    Shot(s.window, QStringLiteral("small-%1-read").arg(name));

    const size_t writes = camera_.ReceivedWithOp(w.writeOp).size();
    Click(s.update);
    AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
    ASSERT_FALSE(HasFatalFailure());
    // The camera's answer waits until the rig hands it over: the window as it writes.
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.spinner->isVisible()) << "no write under way";
    EXPECT_FALSE(s.update->isEnabled());
    EXPECT_EQ(looks_test::Moved(opened, looks_test::Places(s.window)), QStringList()) << "writing";
    EXPECT_EQ(looks_test::Overlaps(s.window), QStringList()) << "writing";
    EXPECT_EQ(s.window->size(), size) << "writing";
    Shot(s.window, QStringLiteral("small-%1-writing").arg(name));

    ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(w.writeOp).size() > writes; }, 10s)) << "no write";
    ASSERT_TRUE(PumpUntil([&] { return WaitMessageBox(nullptr, 0) != nullptr; }, 15s)) << "no answer";
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.spinner->isVisible());
    EXPECT_EQ(looks_test::Moved(opened, looks_test::Places(s.window)), QStringList()) << "answered";
    EXPECT_EQ(s.window->size(), size) << "answered";
    Shot(s.window, QStringLiteral("small-%1-answered").arg(name));
    QPointer<QDialog> open = s.window;
    EXPECT_EQ(Answer(localized("ok")), localized(w.success));
    ASSERT_TRUE(PumpUntil([&] { return open.isNull() || !open->isVisible(); }, 5s)) << "the window stays";
  }
}

// The settings window's stream and video pages, each with a spinner beside its Update and Cancel:
// once the window has grown to the page, every control stays where it is while the page reads,
// once it has read, while its write is under way and once the write's answer is up.
TEST_F(WindowsInPlace, SettingsWindowPagesThroughTheirReadAndWrite) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  OpenWindowCameraPage();
  ASSERT_FALSE(HasFatalFailure());
  using View = settings::xnv::XNVSettingView;
  auto *bar = view_->findChild<QToolBar *>(QStringLiteral("toolbar"));
  ASSERT_NE(bar, nullptr);
  const struct {
    const char *name;
    int page;
    QPushButton *update;
    QProgressBar *spinner;
  } pages[] = {
      {"stream", View::kStreamPage, view_->streamUpdateButton(), view_->streamSpinner()},
      {"video", View::kVideoPage, view_->videoUpdateButton(), view_->videoSpinner()},
  };
  for (const auto &p : pages) {
    SCOPED_TRACE(p.name);
    const QString name = QString::fromLatin1(p.name);
    Click(bar->widgetForAction(view_->toolbarItem(p.page)));
    // The window grows or shrinks to the page; the camera's answer waits until the rig hands it
    // over, so the page is still reading once the window has its size.
    ASSERT_TRUE(gui_test::WaitFor([&] { return view_->pageAnimation()->state() == QAbstractAnimation::Stopped; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(p.spinner->isVisible()) << "no read under way";
    const auto reading = looks_test::Places(view_);
    const QSize size = view_->size();
    ASSERT_TRUE(PumpUntil([&] { return p.update->isEnabled() && !p.spinner->isVisible(); }, 15s)) << ModalText();
    QCoreApplication::processEvents();
    EXPECT_EQ(looks_test::Moved(reading, looks_test::Places(view_)), QStringList()) << "read";
    Shot(view_, QStringLiteral("window-%1-read").arg(name));

    Click(p.update);
    AnswerCredentials(kAdmin, kAdminPassword, localized("ok"));
    ASSERT_FALSE(HasFatalFailure());
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.spinner->isVisible()) << "no write under way";
    EXPECT_EQ(looks_test::Moved(reading, looks_test::Places(view_)), QStringList()) << "writing";
    Shot(view_, QStringLiteral("window-%1-writing").arg(name));
    ASSERT_TRUE(PumpUntil([&] { return WaitMessageBox(nullptr, 0) != nullptr; }, 15s)) << "no answer";
    QCoreApplication::processEvents();
    EXPECT_EQ(looks_test::Moved(reading, looks_test::Places(view_)), QStringList()) << "answered";
    EXPECT_EQ(view_->size(), size);
    EXPECT_EQ(Answer(localized("ok")), localized("update settings success"));
    ASSERT_TRUE(PumpUntil([&] { return !p.spinner->isVisible() && p.update->isEnabled(); }, 15s)) << ModalText();
  }
}

// The account rows among capitalised neighbours, where a user reads them: the panel's PPPoE and
// upgrade pages, the window's PPPoE rows and its FTP form.
TEST_F(SettingsLooks, AccountLabelsCarryTheCapitalsOfTheirNeighbours) {
  looks_ = std::make_unique<looks_test::ProgramLooks>();
  struct Shown {
    const char *where;
    std::function<QWidget *()> label;
    const char *text;
  };
  auto windowLabel = [this](const char *name) {
    return [this, name]() -> QWidget * { return view_->findChild<QLabel *>(QString::fromLatin1(name)); };
  };
  auto expectShown = [](const std::vector<Shown> &rows) {
    for (const Shown &r : rows) {
      SCOPED_TRACE(r.where);
      QWidget *w = r.label();
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->isVisible());
      EXPECT_EQ(ShownText(w), QString::fromUtf8(r.text));
    }
  };
  OpenPanel();
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  OpenPage(1, SETTING_PAGE_ADVANCE, [&] { return c().advanceItemArray[2]->isVisible(); });
  ASSERT_FALSE(HasFatalFailure());
  expectShown({{"panel PPPoE user", [&] { return c().advanceItemArray[2]; }, "Username"},
               {"panel PPPoE password", [&] { return c().advanceItemArray[4]; }, "Password"}});
  Click(c().cameraSettingTable[3]);   // "admin"
  Click(c().cameraSettingTable2[8]);  // "upgrade": the form, no request
  expectShown({{"panel upgrade server", [&] { return c().upgradeItemArray[0]; }, "FTP server"},
               {"panel upgrade user", [&] { return c().upgradeItemArray[2]; }, "Username"},
               {"panel upgrade password", [&] { return c().upgradeItemArray[4]; }, "Password"},
               {"panel upgrade firmware", [&] { return c().upgradeItemArray[6]; }, "Firmware name"}});
  Shot(panel_, QStringLiteral("panel-upgrade-labels"));

  OpenWindowCameraPage();
  ASSERT_FALSE(HasFatalFailure());
  ReadWindowTab(1);
  ASSERT_FALSE(HasFatalFailure());
  expectShown({{"window PPPoE user", windowLabel("pppoeUserCell"), "Username"},
               {"window PPPoE password", windowLabel("pppoePasswordCell"), "Password"},
               {"window PPPoE confirmation", windowLabel("pppoeConfirmCell"), "Confirm password"}});
  ReadWindowTab(3);
  ASSERT_FALSE(HasFatalFailure());
  expectShown({{"window FTP server", windowLabel("ftpServerCell"), "FTP server"},
               {"window FTP user", windowLabel("ftpUsernameCell"), "Username"},
               {"window FTP password", windowLabel("ftpPasswordCell"), "Password"},
               {"window FTP firmware", windowLabel("firmwareNameCell"), "Firmware name"}});
  Shot(view_, QStringLiteral("window-admin-labels"));
}

// ---------------------------------------------------------------------------------------------
// The firmware check of a camera reached on the LAN


// A camera on the LAN that tells its firmware (30605) and client model ("P1") in its search answer.
class LanFirmwareCheck : public SettingsLooks {
 protected:
  LanFirmwareCheck() {
    lanAnswer_.model_id = kModel;
    lanAnswer_.fw_version = 30605;
    lanAnswer_.config_version = 3;
    lanAnswer_.client_model_id = {'P', '1', 0, 0};
  }
  // Every camera status the engine forwarded, as text.
  QStringList StatusRecords() const {
    QStringList out;
    for (const auto &d : listener_.datagrams())
      if (d.bytes.size() > 5 && d.bytes[5] == 20)
        out << QString::fromLatin1(reinterpret_cast<const char *>(d.bytes.data()), qsizetype(d.bytes.size()));
    return out;
  }
};

// The camera's facts reach the viewer from the engine (the online query answered from the LAN
// search); the panel's video read follows, with the engine's camera status after it, then the
// panel's login and page reads; "check now for update" on the upgrade page then still knows the
// camera's firmware and offers the catalogue's newer one.
TEST_F(LanFirmwareCheck, CheckNowAfterAVideoReadOffersTheCataloguesUpdate) {
  gui_test::CatalogueServer server(R"({"products":[{"model":"DQX510","version":40000,"devices":"*","source":"*",)"
                         R"("url":"http://127.0.0.1:9/fw/fw.bin"}]})");
  ASSERT_TRUE(server.listen());
  QNetworkAccessManager network;
  ui::Timing timing;
  timing.catalogueFirstFetch = ui::Timing::ms(1);
  app::CatalogueFetcher fetcher(
      app::CatalogueFetcher::Kind::Json, &network, server.base(),
      QString::fromLatin1(app::CatalogueFetcher::kJsonFile),
      [](const QVariantMap &m) { link::ShareData::instance()->setLastesVersionInfo_Dict_For_HTTP(m); }, timing);
  ASSERT_TRUE(fetcher.start());
  ASSERT_TRUE(gui_test::WaitFor([&] { return fetcher.lastOutcome() == app::CatalogueFetcher::Outcome::Ok; }, 10000));

  // The camera list's start-up query of its cameras, as the list sends it.
  const QByteArray records = link::ShareData::ModelIdQueryRecords({QString::fromLatin1(kCam)});
  ASSERT_GT(link::SendQueryingModelIDForCamIDsWithTLVData(reinterpret_cast<const uint8_t *>(records.constData()),
                                                         int(records.size())),
            0);
  ASSERT_TRUE(PumpUntil([&] { return !StatusRecords().isEmpty(); }, 10s)) << "no camera status";
  std::shared_ptr<link::CamInfo> known = link::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCam));
  ASSERT_TRUE(known);
  ASSERT_EQ(known->fw_version(), 30605u) << StatusRecords().join(" | ").toStdString();

  OpenPanel();
  // The video tab reads the camera's video settings; the engine follows the answer with a camera
  // status of its own.
  const qsizetype before = StatusRecords().size();
  Click(c().btnArray[SETTING_TAB_VIDEO]);
  ASSERT_TRUE(PumpUntil([&] { return StatusRecords().size() > before; }, 15s)) << "no status after the video read";
  PanelLogin();
  ASSERT_FALSE(HasFatalFailure());
  OpenPage(1, SETTING_PAGE_WIFI_NETWORK, [&] { return !c().wifiListScrollView->isHidden(); });
  ASSERT_FALSE(HasFatalFailure());
  const int statuses = int(StatusRecords().size());
  Click(c().cameraSettingTable[3]);   // "admin"
  Click(c().cameraSettingTable2[8]);  // "upgrade"
  ASSERT_FALSE(c().checkFirmwareButton->isHidden());
  Click(c().checkFirmwareButton);
  QMessageBox *question = WaitMessageBox();
  ASSERT_NE(question, nullptr) << "no answer to the check";
  EXPECT_EQ(question->text(), localized("new firmware available"))
      << "after " << statuses << " camera statuses: " << StatusRecords().join(" | ").toStdString();
  EXPECT_TRUE(question->informativeText().contains(QStringLiteral("v40000"))) << question->informativeText().toStdString();
  Answer(question->text() == localized("new firmware available") ? localized("cancel") : localized("ok"));
}

}  // namespace
}  // namespace ostrel::panel::testing
