// The camera list view follows the tree as each change happens, with no reload timer: a change
// below a folder (a new camera in a sub-folder, a status record, a deletion, the search folder
// rebuilt) is in the view's model before the event loop turns again, and is signalled with the
// folder it happened in.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTreeView>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <memory>

#include "link/cam_info.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "tree/camera_list_controller.h"
#include "ostrel/tree_fakes.h"

namespace {

using namespace ostrel::tree;

using tree_test::NullWall;
using tree_test::NullEngine;


// What the view's model told its views, in order: "inserted", "removed", "changed" or "reset",
// with the index the signal named (the folder for rows, the row for data).
struct Signals {
  explicit Signals(QAbstractItemModel *m) {
    QObject::connect(m, &QAbstractItemModel::rowsInserted, &guard, [this](const QModelIndex &p, int, int) {
      events.push_back({"inserted", p});
    });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, &guard, [this](const QModelIndex &p, int, int) {
      events.push_back({"removed", p});
    });
    QObject::connect(m, &QAbstractItemModel::dataChanged, &guard, [this](const QModelIndex &a, const QModelIndex &) {
      events.push_back({"changed", a});
    });
    QObject::connect(m, &QAbstractItemModel::modelReset, &guard, [this] { events.push_back({"reset", QModelIndex()}); });
  }
  std::vector<std::pair<std::string, QPersistentModelIndex>> events;
  QObject guard;
};

class TreeViewUpdates : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    ASSERT_TRUE(dir_.isValid());
    CameraListController::Ports p;
    p.wall = &wall_;
    p.engine = &engine_;
    p.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
    list_ = std::make_unique<CameraListController>(p);
    list_->initCameraList();
    list_->widget()->resize(260, 600);
    list_->widget()->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    list_.reset();
    DataFolders::TearDown();
  }
  TreeNode *Add(const QString &name, const QString &id, TreeNode *in, bool folder = false) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
    d.container = folder;
    d.camID = id;
    return list_->tree()->insert({in, in->childCount()}, d);
  }
  QAbstractItemModel *Model() const { return list_->widget()->model(); }

  QTemporaryDir dir_;
  NullWall wall_;
  NullEngine engine_;
  std::unique_ptr<CameraListController> list_;
};

TEST_F(TreeViewUpdates, ChangesBelowAFolderAreInTheViewAtOnce) {
  TreeNode *garden = Add(QStringLiteral("garden"), QString(), list_->tree()->cameraList(), true);
  TreeNode *shed = Add(QStringLiteral("shed"), QStringLiteral("111111111"), garden);
  list_->widget()->expandAll();

  struct Case {
    const char *what;
    std::function<void()> change;
    const char *signal;      // what the model tells its views
    TreeNode *folder;        // the folder it happened in (for rows) or the row (for data)
    int rowsAfter;           // the folder's rows in the view right after, -1 for a data change
  };
  auto status = std::make_shared<ostrel::link::CamInfo>();
  status->setCamID_str(QStringLiteral("111111111"));
  status->setIsOnline(true);
  status->setModelID(7);
  const Case cases[] = {
      {"a camera added in a sub-folder", [&] { Add(QStringLiteral("barn"), QStringLiteral("222222222"), garden); },
       "inserted", garden, 2},
      {"a status record for a camera in it", [&] { list_->handleUpdateCamInfo(status); },
       "changed", shed, -1},
      {"the camera deleted", [&] { list_->tree()->remove(shed); }, "removed", garden, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Signals spy(Model());
    const QModelIndex where = static_cast<CameraTreeModel *>(Model())->indexOf(c.folder);
    ASSERT_TRUE(where.isValid());
    c.change();
    // No event loop turn in between: the view's model already has it.
    ASSERT_EQ(spy.events.size(), 1u);
    EXPECT_EQ(spy.events[0].first, c.signal);
    EXPECT_EQ(QModelIndex(spy.events[0].second), where);
    if (c.rowsAfter >= 0) {
      EXPECT_EQ(Model()->rowCount(where), c.rowsAfter);
    }
  }
  EXPECT_EQ(Model()->data(static_cast<CameraTreeModel *>(Model())->indexOf(garden->child(0)), Qt::DisplayRole),
            QVariant(QStringLiteral("barn")));
}

TEST_F(TreeViewUpdates, TheSearchFolderIsRebuiltInTheViewAtOnce) {
  list_->setShowCameraList(false);
  TreeNode *search = list_->tree()->autoSearchList();
  const QModelIndex folder = static_cast<CameraTreeModel *>(Model())->indexOf(search);
  ASSERT_TRUE(folder.isValid());
  Signals spy(Model());
  list_->addLeafWithNameForAutoSearch(QStringLiteral("333333333"), QStringLiteral("10.0.0.3"));
  list_->addLeafWithNameForAutoSearch(QStringLiteral("123456789"), QStringLiteral("10.0.0.1"));
  ASSERT_EQ(spy.events.size(), 2u);
  for (const auto &e : spy.events) {
    EXPECT_EQ(e.first, "inserted");
    EXPECT_EQ(QModelIndex(e.second), folder);
  }
  ASSERT_EQ(Model()->rowCount(folder), 2);
  // The search's own sort shows at once as well.
  list_->tree()->sortChildrenCaseInsensitive(search);
  EXPECT_EQ(Model()->index(0, 0, folder).data(Qt::DisplayRole), QVariant(QStringLiteral("123456789")));
  spy.events.clear();
  list_->autoSearchClicked();
  EXPECT_FALSE(spy.events.empty()) << "the emptied folder was not signalled";
  EXPECT_EQ(Model()->rowCount(static_cast<CameraTreeModel *>(Model())->indexOf(search)), 0);
}

TEST_F(TreeViewUpdates, SearchResultsArrivingBehindTheCameraListLeaveItsSelectionAlone) {
  TreeNode *folder = Add(QStringLiteral("garden"), QString(), list_->tree()->cameraList(), true);
  TreeNode *cam = Add(QStringLiteral("porch"), QStringLiteral("123456789"), folder);
  list_->selectNode(cam);
  ASSERT_EQ(list_->selectedNode(), cam);
  Signals spy(Model());
  TreeNode *search = list_->tree()->autoSearchList();
  list_->tree()->insert({search, 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("222222222")));
  list_->tree()->removeAllChildren(search);
  list_->tree()->insert({search, 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("333333333")));
  list_->tree()->insert({search, 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("111111111")));
  list_->tree()->sortChildrenCaseInsensitive(search);
  EXPECT_TRUE(spy.events.empty()) << "the camera list's view was told of folders it does not show";
  EXPECT_EQ(list_->selectedNode(), cam);
  // Shown, the same folder's changes do reach the view.
  list_->setShowCameraList(false);
  list_->tree()->removeAllChildren(search);
  ASSERT_FALSE(spy.events.empty());
  EXPECT_EQ(spy.events.back().first, "reset");
}

}  // namespace
