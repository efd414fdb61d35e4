// How one row of the camera list is laid out and what it shows: pure functions shared by the
// painting and the click handling, so a click lands exactly where the button is drawn.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

namespace ostrel::tree {

// Button kinds of a row: 0 arrow (cameras), 1 add (folders), 2 add and delete (the camera list).
enum ButtonKind : int { kArrowButton = 0, kAddButton = 1, kAddDeleteButton = 2 };

struct RowLayout {
  QRectF image;      // empty when the row has no image
  QRectF text;       // where the name is drawn
  QRectF button;     // the arrow or add button (drawn when `drawButton`; a hidden add button still
                     // answers clicks there)
  QRectF deleteButton;  // kind 2 only
  qreal textRoom = 0;   // how wide the name may be drawn: it ends before the first drawn button
  bool drawButton = true;
  int tag = 0;  // 0 visible button, 1 hidden
};

// A requested image size of width 0 means 60 x 45.
QSizeF effectiveImageSize(QSizeF imageSize);
// The buttons sit at fixed distances from the name's start; a row indented so far that they would
// pass its right edge has them moved left until the last one ends inside it, and the name gives
// way to them.
RowLayout rowLayout(int kind, bool visible, bool hasImage, QSizeF imageSize, const QRectF &rect);
inline constexpr qreal kNameRoom = 120;     // the widest a name is drawn before a button
inline constexpr qreal kButtonMargin = 2;   // between the last button and the row's right edge
inline constexpr qreal kNameButtonGap = 4;  // between the name and the first drawn button

// What a row of each kind shows.
enum class RowKind : int { CameraListFolder, AutoSearchFolder, Folder, LanResult, Camera };
struct RowStyle {
  bool buttonVisible;
  int buttonKind;
  int fontPointSize;
  QSizeF imageSize;
  int height;
};
RowStyle rowStyle(RowKind kind);

// The picture of a LAN result of this model number.
QString modelIconName(int modelID);

// The pictures of the row button, by delete mode and add mode.
struct ButtonPictures {
  QString button;        // at `button`
  QString deleteButton;  // kind 2 only
};
ButtonPictures buttonPictures(int kind, bool visible, bool deleteMode, bool addMode);

}  // namespace ostrel::tree
