// Where the wall puts its tiles and where a tile puts its parts. Rectangles here have their origin
// at the bottom-left corner of the parent, y growing upward, as the layouts are drawn up; the
// widgets turn them into Qt's top-left form with fromSpecRect.
#pragma once

#include <QRectF>
#include <array>

#include "ui/geometry.h"

namespace ostrel::view {

struct SpecRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const SpecRect &) const = default;
};

inline constexpr int kTileCount = 7;
inline constexpr int kPlaybackTile = 6;
inline constexpr int LAYOUT_PLAYBACK = 7;

// A layout value and the grid it divides the wall into; `tiles` tiles are shown.
struct LayoutGrid {
  int layout;
  int columns;
  int rows;
  int tiles;
};
inline constexpr LayoutGrid kLayoutGrids[] = {
    {1, 1, 1, 1},
    {4, 2, 2, 4},
    {6, 3, 3, 6},
    {LAYOUT_PLAYBACK, 1, 1, 1},
};

// 1, 4, 6 and 7 stand; anything else (a settings file saying 0, 2, 3 or 5) is the four-tile wall.
int NormalizeLayout(int value);
const LayoutGrid &GridFor(int layout);

// Tile `tile`'s frame in a wall of wallW x wallH. Cells are cut to whole numbers; what that leaves
// over stays empty at the right and top. Layout 6 gives tile 0 the top-left 2 x 2 cells. Layout 7
// gives tile 6 the whole wall. A tile the layout does not show gets an empty rectangle.
SpecRect countPlayerViewRect(int layout, int wallW, int wallH, int tile);

// The parts of a tile of W x H.
struct TileParts {
  SpecRect statusPanel;       // in the tile
  SpecRect statusText;        // in the status panel
  SpecRect spinner;           // in the status panel
  SpecRect nameBar;           // in the tile
  SpecRect video;             // in the tile
  // In the name bar, right to left: folder, microphone, snapshot, record, connect.
  std::array<SpecRect, 5> buttons;
};
enum TileButton { kFolderButton = 0, kMicrophoneButton, kSnapshotButton, kRecordButton, kConnectButton };
TileParts TilePartsFor(int W, int H);
// The name bar of tile 6 in the playback layout.
SpecRect PlaybackNameBar(int wallW, int wallH);

// Bottom-left rectangle to Qt's top-left form: y = parentHeight - y - h.
using ostrel::ui::fromSpecRect;
inline QRectF fromSpecRect(double parentHeight, const SpecRect &r) { return fromSpecRect(parentHeight, r.x, r.y, r.w, r.h); }

}  // namespace ostrel::view
