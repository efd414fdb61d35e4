// The camera list's costs, each read as a ratio of two runs of the same binary:
//   - status records: 1,000 records on a list of 1,000 cameras against the same on 100 cameras
//     (each record walks the list once: about 10x; a walk per record and per camera would be 100x);
//   - one repaint of 200 camera rows whose 640x480 thumbnails sit in the cache, against painting
//     the same rows from one in-memory pixmap of the row's size (the price of making sure each
//     file's picture is still current: the thumbnail folder's change notices, read once per
//     repaint; goal at most 1.5x).
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTreeView>

#include "link/cam_info.h"
#include "link/path.h"
#include "tree/camera_list_controller.h"

namespace {

using namespace ostrel::tree;

QApplication *benchApp() {
  if (!QApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Thumbnails and the list file go to a folder of this run, never the user's.
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    static int argc = 1;
    static char arg0[] = "tree_bench";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

struct NullWall : TreeWall {
  void setSelection(int) override {}
  void setCameraCheckState(bool) override {}
  void playChannel(const QString &, const QString &, const QString &, const QString &) override {}
  void clearCammeraInfo(const QString &) override {}
  void allChannelSetting(int) override {}
};

std::unique_ptr<CameraListController> ListOf(int cameras, QTemporaryDir &dir) {
  CameraListController::Ports p;
  static NullWall wall;
  p.wall = &wall;
  p.archivePath = dir.path() + QStringLiteral("/cameraList.data");
  auto c = std::make_unique<CameraListController>(p);
  c->initCameraList();
  for (int i = 0; i < cameras; ++i) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(QStringLiteral("cam %1").arg(i));
    d.container = false;
    d.camID = QStringLiteral("%1").arg(i, 9, 10, QLatin1Char('0'));
    c->tree()->insert({c->tree()->cameraList(), i}, d);
  }
  return c;
}

void BM_TreeStatusRecords(benchmark::State &state) {
  benchApp();
  QTemporaryDir dir;
  auto c = ListOf(static_cast<int>(state.range(0)), dir);
  std::vector<std::shared_ptr<ostrel::link::CamInfo>> records;
  for (int i = 0; i < 1000; ++i) {
    auto r = std::make_shared<ostrel::link::CamInfo>();
    r->setCamID_str(QStringLiteral("%1").arg(i % state.range(0), 9, 10, QLatin1Char('0')));
    r->setIsOnline(i % 2 == 0);
    r->setModelID(23);
    records.push_back(r);
  }
  for (auto _ : state) {
    for (const auto &r : records) c->handleUpdateCamInfo(r);
  }
}
BENCHMARK(BM_TreeStatusRecords)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TreePaintRows(benchmark::State &state) {
  benchApp();
  QTemporaryDir dir;
  auto c = ListOf(200, dir);
  const bool fromCache = state.range(0) == 1;
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  if (fromCache) {
    for (TreeNode *n : c->tree()->cameraLeaves()) {
      picture.save(ostrel::link::Path::CameraImagePathForCamID(n->data.camID, true), "JPG");
    }
  }
  const QPixmap inMemory = QPixmap::fromImage(picture.scaled(60, 45));
  QImage target(260, 50, QImage::Format_ARGB32_Premultiplied);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 260, 50);
  QList<QModelIndex> rows;
  for (TreeNode *n : c->tree()->cameraLeaves()) rows << c->model()->indexOf(n);
  // Warm the cache once.
  if (fromCache) {
    for (const QModelIndex &i : rows) c->rowDelegate()->rowPicture(i);
  }
  for (auto _ : state) {
    // One repaint of the list, as its view paints it.
    ostrel::tree::CameraRowDelegate::PaintPass pass;
    QPainter p(&target);
    for (const QModelIndex &i : rows) {
      if (fromCache) {
        c->rowDelegate()->paint(&p, option, i);
      } else {
        // The same drawing with the picture already in hand, at the row's size.
        c->rowDelegate()->paintRow(&p, option, i, inMemory);
      }
    }
  }
}
BENCHMARK(BM_TreePaintRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
