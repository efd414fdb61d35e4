// Row layout, row styles, model icons and button pictures of the camera list, and the
// supported-types chain's steps.
#include <gtest/gtest.h>

#include "tree/row_layout.h"
#include "tree/supported_types_chain.h"

namespace {

using namespace ostrel::tree;

TEST(TreeRowLayout, ButtonRectanglesPerKind) {
  const QRectF f(0, 100, 200, 50);
  struct Case {
    const char *what;
    int kind;
    bool visible;
    QRectF button;
    bool draw;
    int tag;
  } cases[] = {
      // Without an image the text frame is the cell, so x0, y0 = 0, 100.
      {"visible kind 2", kAddDeleteButton, true, QRectF(100, 102, 25, 25), true, 0},
      {"visible kind 1", kAddButton, true, QRectF(100, 102, 25, 25), true, 0},
      {"visible kind 0", kArrowButton, true, QRectF(90, 110, 25, 25), true, 0},
      {"hidden kind 1 keeps its spot", kAddButton, false, QRectF(100, 102, 25, 25), false, 1},
      {"hidden kind 2 keeps its spot", kAddDeleteButton, false, QRectF(100, 102, 25, 25), false, 1},
      {"hidden kind 0", kArrowButton, false, QRectF(90, 100, 25, 25), true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RowLayout l = rowLayout(c.kind, c.visible, false, QSizeF(), f);
    EXPECT_EQ(l.text, f);
    EXPECT_TRUE(l.image.isEmpty());
    EXPECT_EQ(l.button, c.button);
    EXPECT_EQ(l.drawButton, c.draw);
    EXPECT_EQ(l.tag, c.tag);
    EXPECT_EQ(l.deleteButton.isEmpty(), c.kind != kAddDeleteButton);
  }
  EXPECT_EQ(rowLayout(kAddDeleteButton, true, false, QSizeF(), f).deleteButton, QRectF(130, 102, 25, 25));
}

TEST(TreeRowLayout, ImageColumnAndDefaultSize) {
  const QRectF f(10, 0, 228, 50);
  // 0 x 0 lays out as 60 x 45: image at x + 3, centred (ceil), text 3 after it, 38 short of the end.
  RowLayout l = rowLayout(kArrowButton, true, true, QSizeF(0, 0), f);
  EXPECT_EQ(l.image, QRectF(13, 3, 60, 45));
  EXPECT_EQ(l.text, QRectF(76, 0, 228 + 10 - 38 - 76, 50));
  EXPECT_EQ(l.button, QRectF(166, 10, 25, 25));
  RowLayout small = rowLayout(kAddButton, true, true, QSizeF(23, 23), QRectF(0, 0, 228, 30));
  EXPECT_EQ(small.image, QRectF(3, 4, 23, 23));
  EXPECT_EQ(small.button, QRectF(29 + 100, 2, 25, 25));
}

// A row indented so far that its buttons would pass its right edge keeps them inside it, and the
// name always ends before the first drawn button.
TEST(TreeRowLayout, ButtonsStayInsideTheRowAndTheNameEndsBeforeThem) {
  struct Case {
    const char *what;
    int kind;
    bool visible;
    QSizeF image;
    QRectF row;
    QRectF button, deleteButton;
    qreal room;
  } cases[] = {
      // Camera at the top level of a 226-wide pane: as laid out, the name stops 4 before the arrow.
      {"camera, room to spare", kArrowButton, true, QSizeF(60, 45), QRectF(20, 0, 206, 50), QRectF(176, 10, 25, 25),
       QRectF(), 86},
      // Two folders deeper: the arrow would end at 241; it ends at 224, and the name keeps to its
      // frame, 38 short of the row's end.
      {"camera in folders", kArrowButton, true, QSizeF(60, 45), QRectF(60, 0, 166, 50), QRectF(199, 10, 25, 25),
       QRectF(), 226 - 38 - 126},
      // "camera list": the name stops before the add button, not at 120.
      {"camera list", kAddDeleteButton, true, QSizeF(23, 23), QRectF(0, 0, 226, 30), QRectF(129, 2, 25, 25),
       QRectF(159, 2, 25, 25), 96},
      // Its buttons inside a narrow pane, the delete button the last.
      {"camera list, narrow", kAddDeleteButton, true, QSizeF(23, 23), QRectF(0, 0, 170, 30), QRectF(113, 2, 25, 25),
       QRectF(143, 2, 25, 25), 113 - 4 - 29},
      // A LAN result's arrow is drawn though "hidden": the ID stops before it.
      {"LAN result", kArrowButton, false, QSizeF(23, 23), QRectF(20, 0, 206, 30), QRectF(139, 0, 25, 25), QRectF(),
       86},
      // The auto search folder draws no button: its name may take its whole text frame, past the
      // 120 a name before a button keeps to.
      {"auto search list", kAddButton, false, QSizeF(23, 23), QRectF(0, 0, 226, 30), QRectF(129, 2, 25, 25), QRectF(),
       226 - 38 - 29},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const RowLayout l = rowLayout(c.kind, c.visible, true, c.image, c.row);
    EXPECT_EQ(l.button, c.button);
    EXPECT_EQ(l.deleteButton, c.deleteButton);
    EXPECT_EQ(l.textRoom, c.room);
    EXPECT_LE((l.deleteButton.isEmpty() ? l.button : l.deleteButton).right(), c.row.right() - kButtonMargin);
  }
}

TEST(TreeRowLayout, StylesIconsAndPictures) {
  EXPECT_EQ(rowStyle(RowKind::Camera).height, 50);
  EXPECT_EQ(rowStyle(RowKind::Camera).imageSize, QSizeF(60, 45));
  EXPECT_EQ(rowStyle(RowKind::LanResult).height, 30);
  EXPECT_FALSE(rowStyle(RowKind::AutoSearchFolder).buttonVisible);
  EXPECT_EQ(rowStyle(RowKind::CameraListFolder).buttonKind, kAddDeleteButton);

  struct {
    int model;
    const char *icon;
  } icons[] = {{201, "ZQ9w.png"}, {0, "unknown_Image.png"}, {-1, "unknown_Image.png"}, {202, "unknown_Image.png"},
               {1, "camera_on_zq1.png"}, {135, "camera_on_zq2.png"}, {24, "camera_on_zq3.png"},
               {16, "unknown_Image.png"}, {132, "camera_on_zq7.png"}, {151, "camera_on_zq8.png"}};
  for (const auto &c : icons) EXPECT_EQ(modelIconName(c.model), QString::fromLatin1(c.icon)) << c.model;

  // Delete mode: a folder's add button shows the delete picture, the camera list keeps its add
  // picture and shows the pressed delete button, cameras show the delete arrow.
  EXPECT_EQ(buttonPictures(kAddButton, true, true, false).button, QStringLiteral("ostrel_deleteButton_down.png"));
  ButtonPictures cl = buttonPictures(kAddDeleteButton, true, true, false);
  EXPECT_EQ(cl.button, QStringLiteral("ostrel_addButton.png"));
  EXPECT_EQ(cl.deleteButton, QStringLiteral("ostrel_deleteButton_down.png"));
  EXPECT_EQ(buttonPictures(kArrowButton, true, true, false).button, QStringLiteral("ostrel_arrow_delete.png"));
  EXPECT_TRUE(buttonPictures(kAddButton, false, false, false).button.isEmpty());
  EXPECT_EQ(buttonPictures(kAddButton, true, false, true).button, QStringLiteral("ostrel_addButton_down.png"));
}

TEST(TreeChain, AsksCamerasWithoutBitsOneAtATime) {
  SupportedTypesChain c;
  QStringList ids{"111111111", "222222222", "333333333"};
  QList<int> bits{0, 5, 0};
  EXPECT_EQ(c.step(ids, bits), QStringLiteral("111111111"));
  // Another camera's answer while waiting does not move the chain.
  EXPECT_TRUE(c.answer(QStringLiteral("222222222"), ids, bits).isNull());
  EXPECT_TRUE(c.waiting());
  bits[0] = 7;
  EXPECT_EQ(c.answer(QStringLiteral("111111111"), ids, bits), QStringLiteral("333333333"));
  bits[2] = 0;  // the third answers 0
  EXPECT_TRUE(c.answer(QStringLiteral("333333333"), ids, bits).isNull());
  EXPECT_FALSE(c.waiting());
  EXPECT_EQ(c.checkedIndex(), 0);
  // A 0 answer is asked again by the next run.
  EXPECT_EQ(c.step(ids, bits), QStringLiteral("333333333"));
}

TEST(TreeChain, AnswerlessCallsAndAShrinkingList) {
  SupportedTypesChain c;
  QStringList ids{"111111111", "222222222", "333333333"};
  QList<int> bits{0, 0, 0};
  EXPECT_EQ(c.step(ids, bits), QStringLiteral("111111111"));
  // A call without an answer (a camera added) moves on. (The awaited camera keeping 0 is the
  // list's part: TreeWidgets.ModelIdQueryRecordsAndChainByCameraId.)
  EXPECT_EQ(c.step(ids, bits), QStringLiteral("222222222"));
  // Two cameras deleted while waiting: the position is bounded by the list and the chain ends.
  ids = {"111111111"};
  bits = {0};
  EXPECT_TRUE(c.step(ids, bits).isNull());
  EXPECT_FALSE(c.waiting());
  EXPECT_EQ(c.checkedIndex(), 0);
  // No cameras: nothing is asked.
  EXPECT_TRUE(c.step({}, {}).isNull());
}

}  // namespace
