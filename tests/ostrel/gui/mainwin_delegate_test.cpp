// The main window as the delegate of dialogs and settings windows: the camera and folder
// operations it is told reach the camera list, and with no list (or once the list is gone) they
// answer nothing and change nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/main_window.h"
#include "settings/window/xnv_setting_view.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_dialogs.h"
#include "ostrel/tree_fakes.h"

namespace {

using namespace ostrel::tree;
using ostrel::app::MainWindow;
using ostrel::ui::OstrelDelegate;

using tree_test::NullWall;

struct RecordingEngine : TreeEngine {
  QStringList calls;
  void sendModelIdQueryForOne(const QString &id) override { calls << QStringLiteral("model ") + id; }
  void sendModelIdQueryRecords(const QByteArray &) override {}
  void autoSearch() override {}
  void getAllSupportedTypes(const QString &id) override { calls << QStringLiteral("types ") + id; }
  void getVideoSettings(const QString &) override {}
  void getNightModeSettings(const QString &) override {}
};

class MainwinDelegate : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    ASSERT_TRUE(dir_.isValid());
    Fresh();
  }
  // A new window and a new list holding only "porch", with a file of its own.
  void Fresh() {
    window_.reset();
    list_.reset();
    engine_.calls.clear();
    CameraListController::Ports p;
    p.wall = &wall_;
    p.engine = &engine_;
    p.archivePath = dir_.path() + QStringLiteral("/cameraList-%1.data").arg(++lists_);
    list_ = std::make_unique<CameraListController>(p);
    list_->initCameraList();
    porch_ = list_->addLeafWithName(QStringLiteral("porch"), QStringLiteral("111111111"), QStringLiteral("pw"), false);
    list_->selectNode(list_->tree()->cameraList());
    engine_.calls.clear();
    window_ = std::make_unique<MainWindow>();
    window_->setCameraListDelegate(list_.get(), list_.get());
  }
  void TearDown() override {
    window_.reset();
    list_.reset();
    DataFolders::TearDown();
  }
  QStringList Names(TreeNode *folder) const {
    QStringList out;
    for (int i = 0; i < folder->childCount(); ++i) out << folder->child(i)->data.name;
    return out;
  }

  QTemporaryDir dir_;
  NullWall wall_;
  RecordingEngine engine_;
  std::unique_ptr<CameraListController> list_;
  std::unique_ptr<MainWindow> window_;
  TreeNode *porch_ = nullptr;
  int lists_ = 0;
};

TEST_F(MainwinDelegate, DuplicateChecksAnswerFromTheList) {
  OstrelDelegate *d = window_.get();
  EXPECT_EQ(d->shouldAllowAddingCamera(QStringLiteral("111111111")), QStringLiteral("porch"));
  EXPECT_TRUE(d->shouldAllowAddingCamera(QStringLiteral("222222222")).isNull());
  // An edit of the camera itself is no duplicate; another node with that ID is.
  EXPECT_TRUE(d->shouldAllowUpdateCamera(QStringLiteral("111111111"), &porch_->data).isNull());
  SimpleNodeData other;
  EXPECT_EQ(d->shouldAllowUpdateCamera(QStringLiteral("111111111"), &other), QStringLiteral("porch"));
}

TEST_F(MainwinDelegate, ChangesReachTheTree) {
  struct Case {
    const char *what;
    std::function<void(OstrelDelegate *)> call;
    QStringList cameraList;  // "camera list"'s children after the call
    QStringList engine;      // requests the list made
  };
  const Case cases[] = {
      {"add through the add dialog",
       [](OstrelDelegate *d) {
         d->cameraInfoUpdated(QStringLiteral("garage"), QStringLiteral("222222222"), QStringLiteral("x"), true, nullptr);
       },
       {"porch", "garage"},
       // The chain still waits for porch's answer (asked when porch was added): it moves on.
       {"model 222222222", "types 222222222"}},
      {"edit of the camera's own record",
       [this](OstrelDelegate *d) {
         d->cameraInfoUpdated(QStringLiteral("front door"), QStringLiteral("111111111"), QStringLiteral("pw2"), false,
                              &porch_->data);
       },
       {"front door"},
       {"model 111111111"}},
      {"new folder from the one-field dialog",
       [](OstrelDelegate *d) {
         d->OneFieldInputWithNewString(QStringLiteral("garden"), QString(), QString(), OneFieldInputOpNewFolder);
       },
       {"porch", "garden"},
       {}},
      {"the one-field dialog cancelled",
       [](OstrelDelegate *d) { d->OneFieldInputWithNewString(QString(), QString(), QString(), OneFieldInputOpNewFolder); },
       {"porch"},
       {}},
      {"a camera from the settings panel",
       [](OstrelDelegate *d) {
         d->addNewItemToCameraList(QStringLiteral("shed"), QStringLiteral("333333333"), QStringLiteral("y"));
       },
       {"porch", "shed"},
       {"model 333333333", "types 333333333"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.call(window_.get());
    EXPECT_EQ(Names(list_->tree()->cameraList()), c.cameraList);
    EXPECT_EQ(engine_.calls, c.engine);
  }
}

TEST_F(MainwinDelegate, WithoutTheListNothingHappens) {
  auto tryAll = [this](OstrelDelegate *d) {
    EXPECT_TRUE(d->shouldAllowAddingCamera(QStringLiteral("111111111")).isNull());
    d->cameraInfoUpdated(QStringLiteral("garage"), QStringLiteral("222222222"), QStringLiteral("x"), true, nullptr);
    d->OneFieldInputWithNewString(QStringLiteral("garden"), QString(), QString(), OneFieldInputOpNewFolder);
    d->addNewItemToCameraList(QStringLiteral("shed"), QStringLiteral("333333333"), QStringLiteral("y"));
  };
  MainWindow bare;
  tryAll(&bare);
  EXPECT_EQ(Names(list_->tree()->cameraList()), QStringList{QStringLiteral("porch")});

  // The list is deleted while the window still names it.
  list_.reset();
  tryAll(window_.get());
}

// The separate settings window edits its camera through the list, although it holds a copy of
// the camera's record: its own unchanged ID is no duplicate, and the edit lands on its camera even
// when another row is selected.
TEST_F(MainwinDelegate, SettingsWindowEditsItsOwnCameraThroughTheList) {
  TreeNode *shed = list_->addLeafWithName(QStringLiteral("shed"), QStringLiteral("222222222"), QStringLiteral("s"), false);
  window_->handleXNVShowSetting(porch_->data, list_.get());
  ostrel::settings::xnv::XNVSettingView *view = window_->xnvSettingView();
  ASSERT_NE(view, nullptr);
  list_->selectNode(shed);
  view->textFieldName()->setText(QStringLiteral("front door"));
  view->textFieldID()->setText(QStringLiteral("111111111"));
  view->textFieldPassword()->setText(QStringLiteral("pw2"));
  view->idpwUpdataClicked();
  QCoreApplication::processEvents();
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (auto *box = qobject_cast<QMessageBox *>(w); box != nullptr && box->isVisible())
      ADD_FAILURE() << "alert: " << box->text().toStdString();
  }
  EXPECT_EQ(porch_->data.name, QStringLiteral("front door"));
  EXPECT_EQ(porch_->data.password, QStringLiteral("pw2"));
  EXPECT_EQ(shed->data.name, QStringLiteral("shed"));
  EXPECT_EQ(shed->data.camID, QStringLiteral("222222222"));

  // Another camera's ID is still refused.
  window_->handleXNVShowSetting(shed->data, list_.get());
  view = window_->xnvSettingView();
  ASSERT_NE(view, nullptr);
  view->textFieldName()->setText(QStringLiteral("shed"));
  view->textFieldID()->setText(QStringLiteral("111111111"));
  view->textFieldPassword()->setText(QStringLiteral("s"));
  view->idpwUpdataClicked();
  QCoreApplication::processEvents();
  EXPECT_EQ(shed->data.camID, QStringLiteral("222222222"));
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != window_.get()) w->close();
}

}  // namespace
