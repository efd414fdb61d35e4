// The camera list's smaller pieces: the separator row's two lines, the sample row menu, and a
// node written to and read from the clipboard's plain forms.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "ostrel/gui/gui_test_support.h"
#include "tree/camera_list_controller.h"
#include "tree/node_pasteboard.h"
#include "tree/separator_cell.h"

namespace {

using namespace ostrel::tree;

// The upper line is one unit high, centred half a unit above the frame's middle, and the lower
// line sits right under it. For example, 0 + 20 / 2 - 0.5 = 9.5; 40 + 7 / 2 - 0.5 = 43.0; a
// zero-height frame gives -0.5, above the frame. Both lines span the frame's x and width.
TEST(MainwinRestTreeCells, SeparatorLinesSitAcrossTheRowsMiddle) {
  struct Case {
    QRectF frame;
    qreal upperY;
  };
  for (const Case &c : {Case{{0, 0, 200, 20}, 9.5}, Case{{10, 40, 50, 7}, 43.0}, Case{{0, 0, 30, 0}, -0.5}}) {
    SCOPED_TRACE(c.frame.y());
    const SeparatorLines l = separatorLines(c.frame);
    EXPECT_EQ(l.upper.rect, QRectF(c.frame.x(), c.upperY, c.frame.width(), 1));
    EXPECT_EQ(l.lower.rect, QRectF(c.frame.x(), c.upperY + 1, c.frame.width(), 1));
  }
  // The components are compared within 0.005 to absorb rounding in the stored colour.
  const SeparatorLines l = separatorLines({0, 0, 10, 10});
  EXPECT_NEAR(l.upper.colour.redF(), 0.349, 0.005);
  EXPECT_NEAR(l.upper.colour.greenF(), 0.6, 0.005);
  EXPECT_NEAR(l.upper.colour.blueF(), 0.898, 0.005);
  // The upper line is partly transparent, so whatever lies under it shows through.
  EXPECT_NEAR(l.upper.colour.alphaF(), 0.6, 0.005);
  EXPECT_NEAR(l.lower.colour.redF(), 0.976, 0.005);
  // The lower line is fully opaque, so it is compared exactly.
  EXPECT_EQ(l.lower.colour.alphaF(), 1.0);
}

TEST(MainwinRestTreeCells, SeparatorCellPaintsTwoLinesAndNeverEdits) {
  gui_test::App();
  QImage img(40, 20, QImage::Format_ARGB32);
  // A black background lets painted pixels stand out from untouched ones.
  img.fill(Qt::black);
  SeparatorCell cell;
  QStandardItemModel model(1, 1);
  QStyleOptionViewItem opt;
  opt.rect = QRect(0, 0, 40, 20);
  {
    QPainter p(&img);
    cell.paint(&p, opt, model.index(0, 0));
  }
  // The lines lie at 9.5 and 10.5: the rows around the middle hold them, the edges stay untouched.
  EXPECT_EQ(img.pixelColor(20, 0), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(20, 19), QColor(Qt::black));
  bool blue = false, pale = false;
  // Rows 8 to 11 allow for lines on half-pixel positions blending into neighbouring rows.
  for (int y = 8; y <= 11; ++y) {
    const QColor c = img.pixelColor(20, y);
    blue = blue || (c.blue() > c.red() + 40 && c.blue() > 100);
    pale = pale || (c.red() > 230 && c.green() > 240 && c.blue() > 240);
  }
  EXPECT_TRUE(blue);
  EXPECT_TRUE(pale);
  // Returns no editor, so a separator row can never be edited.
  EXPECT_EQ(cell.createEditor(nullptr, opt, model.index(0, 0)), nullptr);
}

TEST(MainwinRestTreeCells, DefaultMenuForRow) {
  gui_test::App();
  // A negative row gets no menu.
  EXPECT_EQ(CameraListController::defaultMenuForRow(-1), nullptr);
  // The caller owns the returned menu, so the test deletes it.
  std::unique_ptr<QMenu> m(CameraListController::defaultMenuForRow(3));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->title(), QStringLiteral("Model browser context menu"));
  ASSERT_EQ(m->actions().size(), 2);
  EXPECT_EQ(m->actions()[0]->text(), QStringLiteral("Add package"));
  // The remove entry names the row it was made for.
  EXPECT_EQ(m->actions()[1]->text(), QStringLiteral("Remove '3'"));
  m->actions()[1]->trigger();  // only logs
}

TEST(MainwinRestTreeCells, NodeWritesItsNameAndReadsUrlsAndText) {
  gui_test::App();
  SimpleNodeData cam = SimpleNodeData::nodeDataWithName(QStringLiteral("Porch, back"));
  // A camera, not a folder: the draggable check and the write below are made on a leaf.
  cam.container = false;
  cam.camID = QStringLiteral("123456789");
  cam.password = QStringLiteral("secret");
  EXPECT_TRUE(isDraggable(cam));
  std::unique_ptr<QMimeData> out(writeNodeToPasteboard(cam));
  EXPECT_EQ(out->text(), QStringLiteral("Porch, back"));
  // Every format written is searched for the password bytes.
  for (const QString &f : out->formats()) EXPECT_FALSE(out->data(f).contains("secret")) << f.toStdString();

  std::optional<SimpleNodeData> back = readNodeFromPasteboard(*out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, QStringLiteral("Porch, back"));
  // A camera read back is a bare name: no ID, and so no password.
  EXPECT_TRUE(back->camID.isNull()) << "only the name travels";

  // Builds a real folder, an empty file and a symlink to the folder, so that each kind of local
  // URL is read from disk.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("garage")));
  QFile file(dir.path() + QStringLiteral("/door.jpg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The symlink is reported as not a folder although it points to one.
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/garage"), dir.path() + QStringLiteral("/link")));
  struct Case {
    const char *what;
    QString path;
    QString name;
    bool folder;
  };
  const Case cases[] = {
      {"folder", dir.path() + QStringLiteral("/garage"), QStringLiteral("garage"), true},
      {"file", dir.path() + QStringLiteral("/door.jpg"), QStringLiteral("door.jpg"), false},
      {"symlink to a folder", dir.path() + QStringLiteral("/link"), QStringLiteral("link"), false},
      {"root", QStringLiteral("/"), QStringLiteral("/"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QMimeData in;
    in.setUrls({QUrl::fromLocalFile(c.path)});
    // Each local URL becomes a node named after the last path part ("/" for the root). Container
    // and expandable both follow whether the path is a folder, and every node read this way is
    // selectable.
    std::optional<SimpleNodeData> n = readNodeFromPasteboard(in);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name, c.name);
    EXPECT_EQ(n->container, c.folder);
    EXPECT_EQ(n->expandable, c.folder);
    EXPECT_TRUE(n->selectable);
  }

  QMimeData other;
  // A format the reader does not know yields no node.
  other.setData(QStringLiteral("application/x-unknown"), "bytes");
  EXPECT_FALSE(readNodeFromPasteboard(other)) << "refused, not a crash";
}

}  // namespace
