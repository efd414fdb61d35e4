// Texts as a new user reads them at the windows' default sizes: every label, button and tab title
// of the main window (top bar, camera list pane, pan/tilt panel, wall), the add window and the
// camera dialog shows its whole text, never a raw lower-case key and never a cut one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/add_window.h"
#include "app/main_window.h"
#include "app/pan_tilt_panel.h"
#include "ui/strings.h"
#include "gui_test_support.h"
#include "ostrel/tree_fakes.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_row_delegate.h"
#include "tree/tree_dialogs.h"
#include "view/right_view.h"

namespace {

using gui_test::App;
using gui_test::WaitFor;

// The texts of `root`'s visible widgets that do not fit the room their widget gives them.
QStringList CutTexts(QWidget *root) {
  QStringList cut;
  auto check = [&cut](const QWidget *w, const QString &text, int room) {
    if (text.isEmpty()) return;
    const int need = w->fontMetrics().horizontalAdvance(text);
    if (need > room)
      cut << QStringLiteral("%1 \"%2\" needs %3, has %4").arg(w->objectName(), text).arg(need).arg(room);
  };
  for (QLabel *l : root->findChildren<QLabel *>()) {
    if (!l->isVisible() || l->wordWrap() || !l->pixmap().isNull()) continue;
    check(l, l->text(), l->contentsRect().width() - 2 * l->margin() - l->indent());
  }
  for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
    // Picture buttons carry their text for tools and readers only; their picture is what shows.
    if (!b->isVisible() || !b->icon().isNull() || b->inherits("ostrel::pictures::ImageButton")) continue;
    check(b, b->text().remove(QLatin1Char('&')), b->contentsRect().width() - 8);
  }
  for (QTabBar *bar : root->findChildren<QTabBar *>()) {
    if (!bar->isVisible()) continue;
    for (int i = 0; i < bar->count(); ++i) check(bar, bar->tabText(i), bar->tabRect(i).width() - 8);
  }
  return cut;
}

// Texts that are still keys: a string-table key shown as it stands.
QStringList RawKeys(QWidget *root) {
  QStringList raw;
  auto check = [&raw](const QString &text) {
    for (size_t i = 0; i < ostrel::ui::kStringTableSize; ++i) {
      const QString key = QString::fromUtf8(ostrel::ui::kStringTable[i].key);
      if (text == key && key != QString::fromUtf8(ostrel::ui::kStringTable[i].text)) raw << text;
    }
  };
  for (QLabel *l : root->findChildren<QLabel *>()) check(l->text());
  for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
    check(b->text());
    check(b->toolTip());
  }
  for (QAction *a : root->findChildren<QAction *>()) check(a->text());
  return raw;
}

// The camera list with stand-ins for the wall and the engine, its file in `dir`.
struct ListOnly {
  tree_test::NullWall wall;
  tree_test::NullEngine engine;
  std::unique_ptr<ostrel::tree::CameraListController> list;
  explicit ListOnly(const QTemporaryDir &dir) {
    ostrel::tree::CameraListController::Ports p;
    p.wall = &wall;
    p.engine = &engine;
    p.archivePath = dir.filePath("cameraList.data");
    list = std::make_unique<ostrel::tree::CameraListController>(p);
    list->initCameraList();
  }
};

TEST(FirstHourTexts, TheMainWindowShowsWholeTextsAndNoKeys) {
  App();
  QTemporaryDir dir;
  ostrel::view::WallHooks h;
  h.tile.sendRequests = false;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = dir.filePath("channelData.data");
  ostrel::view::RightView wall(h);
  ostrel::app::MainWindow window;
  window.setWall(&wall);
  ListOnly only(dir);
  ostrel::tree::CameraListController &list = *only.list;
  window.setLeftPaneWidget(list.widget());
  auto *panel = new ostrel::app::PanTiltPanel();
  window.setPanTilt(panel, nullptr);
  window.buildViewMenu();
  window.show();
  ASSERT_TRUE(WaitFor([&] { return window.isVisible() && list.widget()->isVisible(); }, 3000));
  EXPECT_EQ(CutTexts(&window), QStringList());
  EXPECT_EQ(RawKeys(&window), QStringList());
  // The menus: the window's own and the camera list's.
  QStringList raw = RawKeys(list.cameraMenu());
  for (QMenu *m : window.findChildren<QMenu *>()) raw += RawKeys(m);
  for (QMenu *m : {window.allMenuAction(), window.showPlayBackMenu()}) {
    raw += RawKeys(m);
    m->close();
  }
  EXPECT_EQ(raw, QStringList());
  window.setWall(nullptr);
}

TEST(FirstHourTexts, TheCameraListFolderReadsWhole) {
  App();
  QTemporaryDir dir;
  ListOnly only(dir);
  ostrel::tree::CameraListController &list = *only.list;
  const QModelIndex folder = list.model()->indexOf(list.tree()->cameraList());
  ASSERT_TRUE(folder.isValid());
  const QString name = folder.data(Qt::DisplayRole).toString();
  EXPECT_EQ(name, ostrel::ui::localized("camera list"));
  // The row's name box is at most 120 wide; the name is drawn whole in it, smaller if need be.
  const QFont font = ostrel::tree::CameraRowDelegate::fittedFont(folder.data(Qt::FontRole).value<QFont>(), name, 120);
  EXPECT_LE(QFontMetrics(font).horizontalAdvance(name), 120) << font.toString().toStdString();
}

TEST(FirstHourTexts, TheAddWindowAndTheCameraDialogShowWholeTexts) {
  App();
  ostrel::app::AddWindow add(ostrel::app::AddWindowVariant::XNVAddWindow);
  add.show();
  ostrel::tree::CamNameIDWindow dialog(true);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return add.isVisible() && dialog.isVisible(); }, 3000));
  for (int page : {ostrel::app::kNewCameraPage, ostrel::app::kNewFolderPage, ostrel::app::kRenamePage}) {
    add.switchView(page);
    ASSERT_TRUE(WaitFor([&] { return !add.sliding(); }, 3000));
    EXPECT_EQ(CutTexts(&add), QStringList()) << "page " << page;
    EXPECT_EQ(RawKeys(&add), QStringList()) << "page " << page;
  }
  EXPECT_EQ(CutTexts(&dialog), QStringList());
  EXPECT_EQ(RawKeys(&dialog), QStringList());
  // A placeholder is read where the field is: it must fit too.
  QLineEdit *id = dialog.camIDTF();
  EXPECT_LE(id->fontMetrics().horizontalAdvance(id->placeholderText()), id->contentsRect().width() - 4);
  dialog.setAttribute(Qt::WA_DeleteOnClose, false);
}

TEST(FirstHourTexts, AddWindowPagesSlideIn) {
  App();
  ostrel::app::AddWindow add(ostrel::app::AddWindowVariant::XNVSubFolderAddWindow);
  add.show();
  ASSERT_TRUE(WaitFor([&] { return add.isVisible(); }, 3000));
  add.switchView(ostrel::app::kNewFolderPage);
  ASSERT_TRUE(add.sliding()) << "a page switch on a shown window slides";
  QWidget *page = add.newFolderField()->parentWidget();
  EXPECT_NE(page->x(), 0) << "the new page starts beside its place";
  EXPECT_NE(add.findChild<QLabel *>(QStringLiteral("slideOut")), nullptr) << "the old page leaves as a picture";
  EXPECT_EQ(add.currentViewTag(), ostrel::app::kNewFolderPage);
  EXPECT_FALSE(add.toolbarItem(ostrel::app::kNewFolderPage)->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !add.sliding(); }, ostrel::app::kSlideMs + 2000));
  EXPECT_EQ(page->x(), 0);
  EXPECT_TRUE(WaitFor([&] { return add.findChild<QLabel *>(QStringLiteral("slideOut")) == nullptr; }, 1000));
  // With Shift held the slide is slow enough to watch.
  add.switchView(ostrel::app::kRenamePage, true);
  WaitFor([] { return false; }, ostrel::app::kSlideMs + 200);
  EXPECT_TRUE(add.sliding());
  ASSERT_TRUE(WaitFor([&] { return !add.sliding(); }, ostrel::app::kSlideShiftMs + 2000));
  EXPECT_EQ(add.windowTitle(), ostrel::ui::localized("rename folder"));
}

}  // namespace
