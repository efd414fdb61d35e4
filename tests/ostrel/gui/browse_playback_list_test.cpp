// The playback list over a temporary recordings folder (tag 0) and over SD-card list replies put
// into the shared model (tag 1): rows, labels, tool tips and what a double-click does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QTemporaryDir>

#include "../model_test_support.h"
#include "ui/strings.h"
#include "browse/playback_list.h"
#include "browse/small_cells.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;
using model_test::Hex;
using model_test::Reply;

namespace {

using gui_test::App;
using gui_test::WaitFor;

TEST(BrowsePlaybackList, LocalTreeAndDoubleClick) {
  App();
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/Recording";
  const QString day = root + "/L@Front-door-123456789/20261212";
  ASSERT_TRUE(QDir().mkpath(day));
  // Each file is created empty; the write-only open makes it, and the QFile closes when it leaves
  // scope at the end of each pass.
  for (const char *f : {"130509.crf", "temp-ch6.sdb"}) {
    QFile file(day + "/" + f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  PlaybackListModel model(nullptr);
  model.setLocalRoot(LocalRecordingItem::rootAt(root));
  // A single top row, the localized "Local Playback" root, holds every camera folder.
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex top = model.index(0, 0);
  EXPECT_EQ(top.data().toString(), ostrel::ui::localized("Local Playback"));
  ASSERT_EQ(model.rowCount(top), 1);
  const QModelIndex cam = model.index(0, 0, top);
  EXPECT_EQ(cam.data().toString(), "Front-door");
  EXPECT_FALSE(cam.data(Qt::ToolTipRole).isValid());
  const QModelIndex d = model.index(0, 0, cam);
  // Of the two files only 130509.crf may show, because the one row under the day is the one whose
  // double-click plays "/130509.crf".
  ASSERT_EQ(model.rowCount(d), 1) << "the live store is hidden";
  const QModelIndex file = model.index(0, 0, d);
  EXPECT_EQ(model.parent(file), d);
  EXPECT_FALSE(model.hasChildren(file));

  PlaybackOutlineView view;
  view.setModel(&model);
  QString played;
  QObject::connect(&view, &PlaybackOutlineView::handlePlayback, [&](const QString &p) { played = p; });
  // A double-click on a day row toggles its expansion and emits no handlePlayback: the first opens
  // it, the second closes it.
  view.doubleClickedOnItem(d);
  EXPECT_TRUE(played.isEmpty());
  EXPECT_TRUE(view.isExpanded(d));
  view.doubleClickedOnItem(d);
  EXPECT_FALSE(view.isExpanded(d));
  view.doubleClickedOnItem(file);
  // The signal carries the file's full path on disk, the day folder joined with the file name.
  EXPECT_EQ(played, day + "/130509.crf");
}

TEST(BrowsePlaybackList, SdCamerasDaysAndTimes) {
  App();
  SdListDeps deps;
  deps.pollMs = 1;
  // The list request sends nothing and returns 0, so the model's rows come only from the datagram
  // fed to ShareData below.
  deps.sendList = [](const QString &, const QString &) { return 0; };
  SdListController sd(deps);
  PlaybackListModel model(&sd);
  model.setTag(1);
  model.setSdCameras({{"Garage", "004018052", "pw", true}, {"Yard", "004018053", "pw2", false}});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(), "004018053");
  // Before selectCamera no camera row has children, whichever camera the list holds.
  EXPECT_FALSE(model.hasChildren(model.index(0, 0))) << "only the selected camera expands";
  model.selectCamera(0);
  QByteArray block(188, '\0');
  const uint32_t t = 1773493509;  // 2026-03-14 13:05:09 GMT
  // The start time is written least significant byte first into the block's first four bytes: byte
  // k is (t >> 8k) & 0xff.
  for (int k = 0; k < 4; ++k) block[k] = char((t >> (8 * k)) & 0xff);
  ostrel::link::ShareData::instance()->handleDatagram(
      Reply(79).U8(1, 6).U8(9, 0).Tlv(102, Hex("00 BC")).Tlv(103, block, 100).U8(104, 1).Bytes());
  // The rows appear only once the reply has been taken in, so the test polls instead of checking
  // at once.
  ASSERT_TRUE(WaitFor([&] { return model.rowCount(model.index(0, 0)) == 1; }));
  const QModelIndex dayRow = model.index(0, 0, model.index(0, 0));
  // Day and time labels both come from the one timestamp and match its GMT reading given above.
  EXPECT_EQ(dayRow.data().toString(), "2026/03/14");
  const QModelIndex timeRow = model.index(0, 0, dayRow);
  EXPECT_EQ(timeRow.data().toString(), "13:05:09");
  EXPECT_TRUE(timeRow.data(PlaybackListModel::CanDeleteRole).toBool());
  EXPECT_EQ(model.parent(timeRow), dayRow);

  PlaybackOutlineView view;
  view.setModel(&model);
  QVariantMap played;
  QObject::connect(&sd, &SdListController::handleSDFileListDoubleClickedPlay, [&](const QVariantMap &m) { played = m; });
  view.doubleClickedOnItem(model.index(0, 0));
  EXPECT_TRUE(played.isEmpty()) << "a camera row does nothing";
  view.doubleClickedOnItem(timeRow);
  // The played file joins the day as yyyyMMdd with the time as HHmmss plus ".crf", and camID is
  // the selected camera's second field.
  EXPECT_EQ(played.value("file").toString(), "20260314/130509.crf");
  EXPECT_EQ(played.value("camID").toString(), "004018052");
}

// Every row of both lists, whatever its kind, is white Geneva 16 over the list's dark background.
void ExpectRowStyle(const QAbstractItemModel &model, const QModelIndex &parent, int &rows) {
  // Depth-first walk that counts every row it checks; a row whose children are not loaded adds
  // none, so a lazy tree must be opened first.
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    ++rows;
    EXPECT_EQ(i.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white))
        << i.data().toString().toStdString();
    const QFont f = i.data(Qt::FontRole).value<QFont>();
    EXPECT_EQ(f.family(), "Geneva");
    EXPECT_EQ(f.pixelSize(), 16);
    ExpectRowStyle(model, i, rows);
  }
}

TEST(BrowsePlaybackList, RowsAreWhiteGenevaSixteenOverADarkList) {
  App();
  QTemporaryDir tmp;
  const QString day = tmp.path() + "/Recording/L@Garage-123456789/20261212";
  ASSERT_TRUE(QDir().mkpath(day));
  // A lone .sdb file still counts as a recording row, so the walk expects four rows.
  QFile file(day + "/130509.sdb");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  PlaybackListModel model(nullptr);
  model.setLocalRoot(LocalRecordingItem::rootAt(tmp.path() + "/Recording"));
  // The tree is read lazily: open every level before walking it.
  PlaybackOutlineView view;
  view.setModel(&model);
  view.expandAll();
  int rows = 0;
  ExpectRowStyle(model, QModelIndex(), rows);
  EXPECT_EQ(rows, 4) << "root, camera, day and recording";

  // Drawn: the rows' text is white over a dark list.
  view.resize(320, 200);
  view.show();
  const QImage shot = view.viewport()->grab().toImage();
  const QRect first = view.visualRect(model.index(0, 0));
  int white = 0;
  for (int y = first.top(); y <= first.bottom(); ++y)
    for (int x = first.left(); x <= first.right() && x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // A pixel counts as white when each channel is above 200.
      white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
    }
  EXPECT_GT(white, 0) << "white text in the first row";
  // The bottom-right pixel is below the only four rows, so it shows the list's own background.
  const QColor empty = shot.pixelColor(shot.width() - 2, shot.height() - 2);
  EXPECT_LT(empty.lightness(), 80) << "the list below the rows is dark";

  SdListController sd(SdListDeps{});
  PlaybackListModel sdModel(&sd);
  sdModel.setTag(1);
  sdModel.setSdCameras({{"Garage", "004018052", "pw", true}});
  rows = 0;
  ExpectRowStyle(sdModel, QModelIndex(), rows);
  // No camera is selected, so the one camera row has no children and the walk finds a single row.
  EXPECT_EQ(rows, 1);
}

}  // namespace
