// The separate camera settings window on a real X server of its own (1280x900): this binary runs its
// own XnvOnScreen cases again inside it with the xcb platform, and those cases
//   - open the window from the main window as the application does and walk every page with the
//     toolbar: the window opens centred on the main window, inside the screen, and stays inside as
//     it grows;
//   - open the SD-card and schedule-event sheets with the camera page's buttons, take screenshots
//     of them into the artifacts folder and check the widgets' geometry: no two visible controls
//     overlap unless one holds the other; the SD sheet shows the three figures of the camera's reply.
// Beside them, with no X server needed: no text of the window, its string table rows or its tables
// is CJK.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTabWidget>
#include <QToolBar>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/looks_support.h"
#include "ostrel/gui/user_input.h"
#include "ostrel/gui/xnv_test_support.h"
#include "ostrel/gui/xvfb_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/value_tables.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/window_sheet_schedule.h"
#include "settings/window/xnv_setting_view.h"
#include "settings/window/xnv_tables.h"

namespace {

using ostrel::settings::ManualTicker;
using ostrel::settings::testing::FakeSettingsLink;
using ostrel::settings::testing::ScriptedDialogs;
using ostrel::settings::xnv::XNVSettingView;
namespace lk = ostrel::link;
namespace xnv = ostrel::settings::xnv;
using namespace user_input;
using looks_test::Overlaps;

using xnv_test::kCam;
constexpr char kInnerEnv[] = "OSTREL_XNV_ON_SCREEN";

bool OnScreen() { return qEnvironmentVariableIsSet(kInnerEnv); }

// ---- what every case checks

bool IsCjk(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
         (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}
bool HasCjk(const QString &s) { return std::any_of(s.begin(), s.end(), IsCjk); }

// Every text a user can read in `root` and its children (window titles, labels, buttons, tabs,
// group titles, pop-up rows, field texts and placeholders).
QStringList TextsOf(QWidget *root) {
  QStringList out{root->windowTitle()};
  for (QWidget *w : root->findChildren<QWidget *>()) {
    out << w->windowTitle() << w->toolTip();
    if (auto *l = qobject_cast<QLabel *>(w)) out << l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w)) out << b->text();
    if (auto *g = qobject_cast<QGroupBox *>(w)) out << g->title();
    if (auto *e = qobject_cast<QLineEdit *>(w)) out << e->text() << e->placeholderText();
    if (auto *t = qobject_cast<QTabWidget *>(w))
      for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    if (auto *c = qobject_cast<QComboBox *>(w))
      for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  }
  for (QAction *a : root->findChildren<QAction *>()) out << a->text();
  return out;
}

void Screenshot(QWidget *w, const QString &name) {
  const QString dir = xvfb_test::ArtifactDir() + QStringLiteral("/settings_window");
  QDir().mkpath(dir);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window(), 60000)) << name.toStdString();
  // Drawn by the X server: the screen shows at the window's place what the window draws.
  EXPECT_TRUE(gui_test::WaitFor([&] { return xvfb_test::ScreenShows(w, w->rect()); }, 30000))
      << name.toStdString() << ": the screen never showed the window as it draws itself";
  // What the X server shows at the window's place, and the window as it draws itself.
  const QRect g = w->frameGeometry();
  const QImage screen = w->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  EXPECT_TRUE(screen.save(dir + QStringLiteral("/%1-screen.png").arg(name))) << name.toStdString();
  EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/%1.png").arg(name))) << name.toStdString();
  // A screen picture of one colour would show nothing of the window.
  QSet<QRgb> colours;
  for (int y = 0; y < screen.height() && colours.size() < 3; y += 4)
    for (int x = 0; x < screen.width() && colours.size() < 3; x += 4) colours.insert(screen.pixel(x, y));
  EXPECT_GE(colours.size(), 3) << name.toStdString() << ": the screen shows nothing there";
}

// The labels, boxes and buttons of `page` that are narrower than their text needs.
QStringList Clipped(QWidget *page) {
  QStringList out;
  for (QWidget *w : page->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(page)) continue;
    const bool texty = qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w) ||
                       qobject_cast<QPushButton *>(w);
    if (texty && w->width() < w->sizeHint().width())
      out << QStringLiteral("%1 (%2 < %3)").arg(w->objectName()).arg(w->width()).arg(w->sizeHint().width());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The cases that run on the X server

class XnvOnScreen : public model_test::DataFolders {
 protected:
  void SetUp() override {
    if (!OnScreen()) GTEST_SKIP() << "runs inside XnvScreen.OnXvfb";
    // The application first: made after the data folders move HOME, it would never see its
    // windows exposed on the X server.
    gui_test::App();
    DataFolders::SetUp();
    lk::ResetSettingsBlocks();
  }
  void TearDown() override {
    if (OnScreen()) DataFolders::TearDown();
  }
};

// Opened from the main window, the window stands centred on it, on the screen; each page the
// toolbar shows keeps the window on the screen while it grows (the main window sits near the
// screen's lower right corner, so a centred window would leave it).
TEST_F(XnvOnScreen, OpensCentredOnTheMainWindowAndStaysOnTheScreen) {
  ostrel::app::MainWindow main;
  const QRect area = QApplication::primaryScreen()->availableGeometry();
  main.setGeometry(area.right() - 700, area.bottom() - 500, 640, 420);
  main.show();
  ASSERT_TRUE(gui_test::WaitFor([&] { return main.isVisible(); }, 5000));
  ostrel::tree::SimpleNodeData node = xnv_test::Node(kCam, QStringLiteral("porch"), QStringLiteral("pw"));
  main.handleXNVShowSetting(node);
  XNVSettingView *view = main.xnvSettingView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(gui_test::WaitFor([&] { return view->isVisible(); }, 5000));
  QCoreApplication::processEvents();
  const QRect opened = view->frameGeometry();
  EXPECT_TRUE(area.contains(opened)) << "opened at " << opened.x() << "," << opened.y() << " " << opened.width() << "x"
                                     << opened.height();
  QRect centred(QPoint(0, 0), opened.size());
  centred.moveCenter(main.frameGeometry().center());
  EXPECT_EQ(opened, xnv::keptInside(centred, area)) << "centred on the main window, as far as the screen allows";

  auto *bar = view->findChild<QToolBar *>(QStringLiteral("toolbar"));
  ASSERT_NE(bar, nullptr);
  for (int tag : {1, 2, 3, 0, 3}) {
    Click(bar->widgetForAction(view->toolbarItem(tag)));
    if (tag == 3) {
      // The camera page asks for the account; the window is measured behind the prompt.
      QWidget *prompt = WaitCredentialsPrompt(60000);
      ASSERT_NE(prompt, nullptr);
      Click(ButtonTitled(prompt, ostrel::ui::localized("cancel")));
    }
    if (tag == 1 || tag == 2) {
      // The stream and video pages read the camera's settings; with no engine behind the link
      // the read ends in its alert, a second or two later. It is answered here, where it comes,
      // so that it never stands over a later page's picture.
      const QString said = Answer(ostrel::ui::localized("ok"), 60000);
      EXPECT_EQ(said, ostrel::ui::localized(ostrel::settings::kGetSettingsFailed)) << "page " << tag;
    }
    // The page animation (250 ms) has ended: the window stands at its page's size.
    ASSERT_TRUE(gui_test::WaitFor(
        [&] { return view->pageAnimation()->state() != QAbstractAnimation::Running; }, 30000))
        << "page " << tag << ": the page animation never ended";
    const QRect now = view->frameGeometry();
    EXPECT_EQ(view->currentViewTag(), tag);
    EXPECT_TRUE(area.contains(now)) << "page " << tag << " at " << now.x() << "," << now.y() << " " << now.width()
                                    << "x" << now.height();
    for (QTabWidget *tabs : view->viewForTag(tag)->findChildren<QTabWidget *>())
      for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        EXPECT_EQ(Clipped(tabs->widget(i)), QStringList()) << "page " << tag << ", tab " << i;
      }
    EXPECT_EQ(Clipped(view->viewForTag(tag)), QStringList()) << "page " << tag;
    Screenshot(view, QStringLiteral("page-%1").arg(tag));
  }
  view->close();
}

// The window on test stand-ins: its link records, replies are handed to its model as the engine
// link's listener would, its dialogs are scripted.
class XnvSheetsOnScreen : public XnvOnScreen {
 protected:
  void SetUp() override {
    XnvOnScreen::SetUp();
    if (IsSkipped()) return;
    lk::ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<lk::ShareData>(o);
    XNVSettingView::Deps d = xnv_test::Deps(link_, *model_, dialogs_, queue_, tickers_);
    d.lookup = [](std::string_view k) { return ostrel::ui::localized(k); };
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam, QStringLiteral("porch"), QStringLiteral("pw")));
    view_->setAnimationDurationOverride(0);
    view_->show();
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "secret"});
    Click(view_->findChild<QToolBar *>(QStringLiteral("toolbar"))->widgetForAction(view_->toolbarItem(3)));
    Reply(139, {});
    ASSERT_TRUE(view_->cameraCredentials().has_value()) << "logged in";
  }
  void TearDown() override {
    view_.reset();
    model_.reset();
    lk::ResetSettingsBlocks();
    XnvOnScreen::TearDown();
  }
  // The camera's answer of `type` for the window's camera, then one tick of the window's poll.
  void Reply(uint8_t type, const std::vector<std::pair<uint8_t, uint32_t>> &values) {
    model_test::Reply r(type);
    r.U8(1, 6).Text(2, kCam).U8(9, 0);
    for (const auto &[code, v] : values) r.Be32(code, v);
    model_->handleDatagram(r.Bytes());
    for (ManualTicker *t : tickers_) t->tick();
    QCoreApplication::processEvents();
  }
  QPushButton *Button(const char *name) { return view_->findChild<QPushButton *>(QString::fromLatin1(name)); }

  FakeSettingsLink link_;
  ScriptedDialogs dialogs_;
  ostrel::settings::VideoRequestQueue queue_;
  std::unique_ptr<lk::ShareData> model_;
  std::vector<ManualTicker *> tickers_;
  std::unique_ptr<XNVSettingView> view_;
};

TEST_F(XnvSheetsOnScreen, SdSheetShowsItsFiguresBesideItsRowsWithNothingOverlapping) {
  ClickTab(view_->cameraTabs()->tabBar(), 2);
  Click(Button("sdSetupBtn"));
  xnv::WindowSdSheet *sd = view_->sdSheet();
  ASSERT_TRUE(sd->sheet()->isVisible());
  // Schedule recording, circular when full, recording; 7600 MB of which 1200 MB are free.
  Reply(117, {{149, 1}, {150, 1}, {151, 2}, {152, 7600}, {153, 1200}});
  ASSERT_TRUE(sd->loaded());
  QCoreApplication::processEvents();
  EXPECT_EQ(sd->figureLabel(0)->text(), "7600 MB");
  EXPECT_EQ(sd->figureLabel(1)->text(), "6400 MB");
  EXPECT_EQ(sd->figureLabel(2)->text(), "1200 MB");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sd->figureLabel(i)->isVisible()) << i;
  EXPECT_TRUE(sd->scheduleRow()->isChecked());
  // Each recording mode stands on its label's row, above "cancel" and "update".
  const int updateTop = sd->updateButton()->mapTo(sd->sheet(), QPoint(0, 0)).y();
  for (auto [row, label] : {std::pair{sd->alwaysRow(), "sdAlwaysLabel"}, std::pair{sd->scheduleRow(), "sdScheduleLabel"},
                            std::pair{sd->circularRow(), "sdCircularLabel"}, std::pair{sd->stopRow(), "sdStopLabel"}}) {
    auto *l = sd->sheet()->findChild<QLabel *>(QString::fromLatin1(label));
    ASSERT_NE(l, nullptr) << label;
    const QRect lr(l->mapTo(sd->sheet(), QPoint(0, 0)), l->size()), rr(row->mapTo(sd->sheet(), QPoint(0, 0)), row->size());
    EXPECT_LT(std::abs(lr.center().y() - rr.center().y()), rr.height()) << label << " and its row";
    EXPECT_LT(rr.bottom(), updateTop) << label;
  }
  EXPECT_EQ(Overlaps(sd->sheet()), QStringList());
  Screenshot(sd->sheet(), QStringLiteral("sd-sheet"));
}

// The event sheet for a camera whose e-mail takes schedules and whose speaker and SD card do not:
// only those two say so, and nothing overlaps.
TEST_F(XnvSheetsOnScreen, EventSheetHasNoOverlapAndSaysOnlyWhatIsNotSupported) {
  ClickTab(view_->cameraTabs()->tabBar(), 2);
  Reply(121, {{108, 4}, {181, 1}, {149, 2}});
  Click(Button("scheduleNewBtn"));
  xnv::WindowScheduleSheet *s = view_->scheduleSheet();
  ASSERT_TRUE(s->sheet()->isVisible());
  QCoreApplication::processEvents();
  auto line = [&](const char *name) { return s->sheet()->findChild<QLabel *>(QString::fromLatin1(name)); };
  EXPECT_FALSE(line("eventEmailNotSupportLabel")->isVisible());
  EXPECT_TRUE(line("eventSpeakerNotSupportLabel")->isVisible());
  EXPECT_TRUE(line("eventSdNotSupportLabel")->isVisible());
  EXPECT_TRUE(s->eventBox(0)->isEnabled());
  EXPECT_FALSE(s->eventBox(2)->isEnabled());
  EXPECT_TRUE(s->startPicker()->isVisible());
  // The pickers stand above the sheet's buttons.
  const int buttonsTop = Button("eventSetupBtn")->mapTo(s->sheet(), QPoint(0, 0)).y();
  EXPECT_LT(s->endPicker()->mapTo(s->sheet(), QPoint(0, s->endPicker()->height())).y(), buttonsTop);
  EXPECT_EQ(Overlaps(s->sheet()), QStringList());
  Screenshot(s->sheet(), QStringLiteral("event-sheet"));
  Click(Button("eventCancelBtn"));

  Click(Button("emailSetupBtn"));
  EXPECT_EQ(Overlaps(view_->emailSheet()->sheet()), QStringList());
  Screenshot(view_->emailSheet()->sheet(), QStringLiteral("email-sheet"));
}

// ---------------------------------------------------------------------------------------------
// The runner, and what needs no X server

TEST(XnvScreen, OnXvfb) {
  if (OnScreen()) GTEST_SKIP() << "the cases themselves run here";
  if (const QString missing = xvfb_test::MissingScreenTool(); !missing.isEmpty())
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  xvfb_test::GroupProcess p;
  QProcessEnvironment env = xvfb_test::ChildTestEnvironment();
  env.insert(QString::fromLatin1(kInnerEnv), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("OSTREL_ARTIFACT_DIR"), xvfb_test::ArtifactDir());
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  p.startGroup(xvfb_test::XRun(), {"-s", "-screen 0 1280x900x24",
                                            QString::fromLocal8Bit(self, int(n)),
                                            "--gtest_filter=XnvOnScreen.*:XnvSheetsOnScreen.*"});
  ASSERT_TRUE(p.waitForStarted(10000));
  ASSERT_TRUE(p.waitForFinished(240000)) << "the cases did not end";
  const QString out = QString::fromLocal8Bit(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << out.toStdString();
}

// No text the window shows, no row of the string table and nothing of the window's tables is
// CJK: the window's titles and buttons read in English by default, whatever fonts are installed.
TEST(XnvScreen, NoCjkTextInTheWindowTheStringTableOrTheWindowTables) {
  gui_test::App();
  for (size_t i = 0; i < ostrel::ui::kStringTableSize; ++i) {
    const auto &row = ostrel::ui::kStringTable[i];
    EXPECT_FALSE(HasCjk(QString::fromUtf8(row.key)) || HasCjk(QString::fromUtf8(row.text))) << row.key;
  }
  for (const xnv::TitleRow &row : xnv::titleRows()) {
    EXPECT_FALSE(HasCjk(QString::fromUtf8(row.key))) << row.objectName;
    EXPECT_FALSE(HasCjk(ostrel::ui::localized(row.key))) << row.objectName;
  }
  const xnv::WindowLists l = xnv::windowLists();
  for (const QStringList *list : {&l.bandwidth, &l.fps, &l.colour, &l.bright, &l.sharp, &l.lowLight, &l.frequency,
                                  &l.preference, &l.ledMode, &l.irNumber, &l.manualMode, &l.secure, &l.timeZone})
    for (const QString &s : *list) EXPECT_FALSE(HasCjk(s)) << s.toStdString();
  for (int tag = 0; tag < 4; ++tag) EXPECT_FALSE(HasCjk(xnv::pageTitle(tag, ostrel::ui::localized))) << tag;

  // The window itself on every page, with the application's string table.
  ScriptedDialogs dialogs;
  FakeSettingsLink link;
  ostrel::settings::VideoRequestQueue queue;
  lk::ShareData::Options o;
  o.startListener = false;
  lk::ShareData model(o);
  std::vector<ManualTicker *> tickers;
  XNVSettingView::Deps d = xnv_test::Deps(link, model, dialogs, queue, tickers);
  d.lookup = [](std::string_view k) { return ostrel::ui::localized(k); };
  XNVSettingView view(std::move(d));
  view.setAnimationDurationOverride(0);
  for (int tag : {0, 1, 2, 3}) {
    view.switchView(tag);
    for (const QString &text : TextsOf(&view)) EXPECT_FALSE(HasCjk(text)) << "page " << tag << ": " << text.toStdString();
  }
  EXPECT_EQ(view.windowTitle(), "Camera Settings");
  EXPECT_EQ(view.findChild<QPushButton *>(QStringLiteral("scheduleEditBtn"))->text(), "Edit");
  EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("schedPreferenceLabel"))->text(), "Alarms and recording");
  // The motion rows read as words, not keys.
  EXPECT_EQ(view.popUpMotionSenstitivity()->itemText(0), "1 (High)");
}

}  // namespace
