// The add window's pages against a recording delegate.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include "app/add_window.h"
#include "ui/ostrel_delegate.h"
#include "ui/strings.h"
#include "ostrel/gui/gui_test_support.h"

namespace ostrel::app {
namespace {

using gui_test::App;

// Stands in for the main window and records what the add window reports; for ID 111111111 it
// answers "garage", so the duplicate check fires for that ID alone.
class Recorder : public ui::OstrelDelegate {
 public:
  QString shouldAllowAddingCamera(const QString &camID) override {
    return camID == QLatin1String("111111111") ? QStringLiteral("garage") : QString();
  }
  // The recorder stores "name/ID" and checks that the add page only adds and never hands over a
  // node to edit.
  void cameraInfoUpdated(const QString &name, const QString &camID, const QString &, bool isAdd,
                         tree::SimpleNodeData *node) override {
    added.push_back(name + "/" + camID);
    EXPECT_TRUE(isAdd);
    EXPECT_EQ(node, nullptr);
  }
  // Each call is stored as "text camID camName operation", so an empty camID leaves two spaces, as
  // in "yard  garden 4".
  void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                  int operation) override {
    fields.push_back(QStringLiteral("%1 %2 %3 %4").arg(text, camID, camName).arg(operation));
  }
  std::vector<QString> added, fields;
};

// Each test runs once per window variant, on a new window wired to the recorder, collecting alerts
// and counting handleShowSetting signals in shows.
class MainwinAddWindowWidget : public ::testing::TestWithParam<AddWindowVariant> {
 protected:
  MainwinAddWindowWidget() {
    App();
    w = std::make_unique<AddWindow>(GetParam());
    w->setOspDelegate(&rec);
    w->setAlert([this](const QString &m) { alerts.push_back(m); });
    // "garden" is the camName that later shows up in the recorded field lines.
    tree::SimpleNodeData node;
    node.name = QStringLiteral("garden");
    w->setNodeData(node);
    QObject::connect(w.get(), &AddWindow::handleShowSetting, [this] { ++shows; });
  }
  Recorder rec;
  std::unique_ptr<AddWindow> w;
  std::vector<QString> alerts;
  int shows = 0;
};

TEST_P(MainwinAddWindowWidget, PagesChecksAndReports) {
  EXPECT_FALSE(w->toolbarItem(kNewCameraPage)->isEnabled());
  EXPECT_TRUE(w->toolbarItem(kRenamePage)->isEnabled());
  EXPECT_EQ(w->windowTitle(), ui::localized("new camera"));

  w->cameraName()->setText(QStringLiteral("door"));
  w->cameraID()->setText(QStringLiteral("12345678a"));
  w->cameraPW()->setText(QStringLiteral("pw"));
  // "12345678a" holds a letter, so it is refused with an alert before the recorder is asked.
  w->newCameraConfirmClicked();
  EXPECT_EQ(alerts.back(), QStringLiteral("camID must be 9 digits"));
  w->cameraID()->setText(QStringLiteral("111111111"));
  w->newCameraConfirmClicked();
  // The recorder's duplicate answer "garage" ends the alert, and the window emits no
  // handleShowSetting.
  EXPECT_TRUE(alerts.back().endsWith(QStringLiteral("\n(garage)")));
  EXPECT_EQ(shows, 0);
  w->cameraID()->setText(QStringLiteral("123045256"));
  w->newCameraConfirmClicked();
  EXPECT_EQ(rec.added, std::vector<QString>{"door/123045256"});
  EXPECT_EQ(shows, 1);

  w->toolbarItem(kNewFolderPage)->trigger();
  EXPECT_EQ(w->currentViewTag(), kNewFolderPage);
  EXPECT_FALSE(w->toolbarItem(kNewFolderPage)->isEnabled());
  // A 31-character folder name is refused with "folder name limit".
  w->newFolderField()->setText(QString(31, QLatin1Char('x')));
  w->newFolderConfirmClicked();
  EXPECT_EQ(alerts.back(), QStringLiteral("folder name limit"));
  w->newFolderField()->setText(QStringLiteral("yard"));
  w->newFolderConfirmClicked();
  EXPECT_EQ(rec.fields.back(), QStringLiteral("yard  garden 4"));
  // After a new folder, only the subfolder variant emits handleShowSetting.
  EXPECT_EQ(shows, GetParam() == AddWindowVariant::XNVSubFolderAddWindow ? 2 : 1);

  w->switchView(kRenamePage);
  const int before = shows;
  w->renameField()->setText(QString(31, QLatin1Char('r')));
  w->renameConfirmClicked();
  // The 31-character rename passes in XNVAddWindow with operation 5; the subfolder variant refuses
  // it and stays on the rename page.
  if (GetParam() == AddWindowVariant::XNVAddWindow) {
    EXPECT_EQ(rec.fields.back(), QString(31, QLatin1Char('r')) + QStringLiteral("  garden 5"));
    EXPECT_EQ(shows, before + 1);
  } else {
    EXPECT_EQ(alerts.back(), QStringLiteral("folder name limit"));
    EXPECT_EQ(w->windowTitle(), ui::localized("rename folder"));
    EXPECT_EQ(shows, before);
  }
}

// With no delegate, confirming a folder gives no alert and no signal, yet cancelling still emits
// handleShowSetting once.
TEST_P(MainwinAddWindowWidget, WithoutDelegateFolderPagesDoNothing) {
  w->setOspDelegate(nullptr);
  w->newFolderField()->setText(QStringLiteral("yard"));
  w->newFolderConfirmClicked();
  EXPECT_EQ(shows, 0);
  EXPECT_TRUE(alerts.empty());
  w->cancelBtnClicked();
  EXPECT_EQ(shows, 1);
}

// Each instance is named after its variant, so a failure shows which window ran.
INSTANTIATE_TEST_SUITE_P(Twins, MainwinAddWindowWidget,
                         ::testing::Values(AddWindowVariant::XNVAddWindow, AddWindowVariant::XNVSubFolderAddWindow),
                         [](const ::testing::TestParamInfo<AddWindowVariant> &info) {
                           return std::string(info.param == AddWindowVariant::XNVAddWindow ? "XNVAddWindow"
                                                                                           : "XNVSubFolderAddWindow");
                         });

}  // namespace
}  // namespace ostrel::app
