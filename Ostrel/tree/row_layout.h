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
  bool drawButton = true;
  int tag = 0;  // 0 visible button, 1 hidden
};

// A requested image size of width 0 means 60 x 45.
QSizeF effectiveImageSize(QSizeF imageSize);
RowLayout rowLayout(int kind, bool visible, bool hasImage, QSizeF imageSize, const QRectF &rect);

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
