/*
 * Works out the geometry and picture names for one camera list row: rowLayout splits a row
 * rectangle into image, name text and one or two buttons; rowStyle gives each row kind its
 * visibility, button kind, font size, icon size and height; the other functions map model numbers
 * and button states to image file names.
 */
#include "tree/row_layout.h"

#include <algorithm>
#include <cmath>

namespace ostrel::tree {

QSizeF effectiveImageSize(QSizeF imageSize) {
  // A zero width counts as no known size and falls back to 60 by 45, the camera icon size rowStyle
  // uses.
  return imageSize.width() == 0 ? QSizeF(60, 45) : imageSize;
}

RowLayout rowLayout(int kind, bool visible, bool hasImage, QSizeF imageSize, const QRectF &rect) {
  RowLayout l;
  l.text = rect;
  if (hasImage) {
    const QSizeF s = effectiveImageSize(imageSize);
    // The image sits 3 pixels in and is centred vertically, rounding up: a 50-high row with a
    // 45-high image starts it 3 pixels down.
    l.image = QRectF(rect.x() + 3, rect.y() + std::ceil((rect.height() - s.height()) / 2), s.width(), s.height());
    const qreal x = l.image.x() + l.image.width() + 3;
    // The text frame begins 3 pixels after the image and stops 38 pixels short of the row's right
    // edge.
    l.text = QRectF(x, rect.y(), rect.right() - 38 - x, rect.height());
  }
  const qreal x0 = l.text.x(), y0 = l.text.y();
  l.tag = visible ? 0 : 1;
  if (kind == kArrowButton) {
    // A visible arrow sits 10 pixels lower than a hidden one.
    l.button = visible ? QRectF(x0 + 90, y0 + 10, 25, 25) : QRectF(x0 + 90, y0, 25, 25);
  } else {
    l.button = QRectF(x0 + 100, y0 + 2, 25, 25);
    l.drawButton = visible;
    if (kind == kAddDeleteButton) l.deleteButton = QRectF(x0 + 130, y0 + 2, 25, 25);
  }
  const qreal lastRight = l.deleteButton.isEmpty() ? l.button.right() : l.deleteButton.right();
  // Buttons are pushed left so the last one ends kButtonMargin before the row's right edge, e.g. a
  // delete button ending 15 pixels past that limit moves both buttons 15 pixels left.
  const qreal over = lastRight - (rect.right() - kButtonMargin);
  if (over > 0) {
    l.button.translate(-over, 0);
    if (!l.deleteButton.isEmpty()) l.deleteButton.translate(-over, 0);
  }
  // A drawn button (the hidden arrow of a LAN result too) is never written over by the name. A row
  // that draws no button (the auto search folder) lets its name take its whole text frame, so a
  // long folder name is not cut in a pane with room to spare.
  qreal room = std::min(l.text.width(), rect.right() - x0);
  // A drawn button caps the name at kNameRoom and at the gap before the button.
  if (l.drawButton) room = std::min({room, kNameRoom, l.button.left() - kNameButtonGap - x0});
  // A narrow row can leave no room at all; the name width is then 0, never negative.
  l.textRoom = std::max<qreal>(0, room);
  return l;
}

RowStyle rowStyle(RowKind kind) {
  switch (kind) {
    case RowKind::CameraListFolder:
      return {true, kAddDeleteButton, 16, QSizeF(23, 23), 30};
    case RowKind::AutoSearchFolder:
      return {false, kAddButton, 16, QSizeF(23, 23), 30};
    case RowKind::Folder:
      return {true, kAddButton, 16, QSizeF(23, 23), 30};
    case RowKind::LanResult:
      return {false, kArrowButton, 13, QSizeF(23, 23), 30};
    case RowKind::Camera:
      break;
  }
  // Camera rows fall through to here, the only style with a 60 by 45 icon and a 50-pixel row.
  return {true, kArrowButton, 13, QSizeF(60, 45), 50};
}

QString modelIconName(int m) {
  // Model numbers outside every listed range get the unknown picture.
  if ((m >= 1 && m <= 4) || (m >= 7 && m <= 15) || (m >= 100 && m <= 102)) return QStringLiteral("camera_on_zq1.png");
  if (m == 5 || m == 6 || m == 25 || m == 26 || m == 135) return QStringLiteral("camera_on_zq2.png");
  if (m == 23 || m == 24) return QStringLiteral("camera_on_zq3.png");
  if (m == 110) return QStringLiteral("camera_on_zq4.png");
  if (m == 111) return QStringLiteral("camera_on_zq5.png");
  if (m == 121) return QStringLiteral("camera_on_zq6.png");
  if (m == 131 || m == 132) return QStringLiteral("camera_on_zq7.png");
  if (m == 151) return QStringLiteral("camera_on_zq8.png");
  if (m == 201) return QStringLiteral("ZQ9w.png");
  return QStringLiteral("unknown_Image.png");
}

ButtonPictures buttonPictures(int kind, bool visible, bool deleteMode, bool addMode) {
  ButtonPictures p;
  const QString add = addMode ? QStringLiteral("ostrel_addButton_down.png") : QStringLiteral("ostrel_addButton.png");
  // A hidden row draws only the arrow picture for the arrow kind; other kinds get no picture set.
  if (!visible) {
    if (kind == kArrowButton) p.button = QStringLiteral("ostrel_arrow.png");
    return p;
  }
  switch (kind) {
    case kAddDeleteButton:
      p.deleteButton = deleteMode ? QStringLiteral("ostrel_deleteButton_down.png") : QStringLiteral("ostrel_deleteButton.png");
      p.button = add;
      break;
    case kAddButton:
      // In delete mode an add-only button shows the pressed delete picture instead.
      p.button = deleteMode ? QStringLiteral("ostrel_deleteButton_down.png") : add;
      break;
    default:
      p.button = deleteMode ? QStringLiteral("ostrel_arrow_delete.png") : QStringLiteral("ostrel_arrow.png");
      break;
  }
  return p;
}

}  // namespace ostrel::tree
