/*
 * Maps layout numbers to grids and cuts the wall and each tile into bottom-left-origin rectangles.
 * Unknown layouts fall back to the four-tile grid; layout 6 gives tile 0 a double cell, and the
 * playback layout gives tile 6 the whole wall.
 */
#include "view/wall_geometry.h"

namespace ostrel::view {

int NormalizeLayout(int value) {
  for (const LayoutGrid &g : kLayoutGrids)
    if (g.layout == value) return value;
  return 4;
}

const LayoutGrid &GridFor(int layout) {
  const int n = NormalizeLayout(layout);
  for (const LayoutGrid &g : kLayoutGrids)
    if (g.layout == n) return g;
  // Not reached, since NormalizeLayout returns a listed value; index 1 is the four-tile grid.
  return kLayoutGrids[1];
}

SpecRect countPlayerViewRect(int layout, int wallW, int wallH, int tile) {
  if (wallW < 0) wallW = 0;
  if (wallH < 0) wallH = 0;
  const LayoutGrid &g = GridFor(layout);
  if (g.layout == LAYOUT_PLAYBACK) return tile == kPlaybackTile ? SpecRect{0, 0, wallW, wallH} : SpecRect{};
  if (tile < 0 || tile >= g.tiles) return {};
  const int cw = wallW / g.columns;
  const int ch = wallH / g.rows;
  // Rows are counted from the top; with the origin at the bottom, row r starts at (rows-1-r)*ch,
  // which leaves the rounding strip at the top.
  auto cell = [&](int column, int row) { return SpecRect{column * cw, (g.rows - 1 - row) * ch, cw, ch}; };
  // In a 1000 x 603 four-tile wall, cells are 500 x 301; tile 2 (column 0, row 1) sits at (0, 0),
  // and a 1-pixel strip at the top stays empty.
  if (g.layout != 6) return cell(tile % g.columns, tile / g.columns);
  switch (tile) {
    case 0: return SpecRect{0, ch, 2 * cw, 2 * ch};
    case 1: return cell(2, 0);
    case 2: return cell(2, 1);
    default: return cell(tile - 3, 2);
  }
}

TileParts TilePartsFor(int W, int H) {
  TileParts p;
  p.statusPanel = {2, 2, W - 4, H - 40};
  const int w = p.statusPanel.w, h = p.statusPanel.h;
  p.statusText = {2, (h - 35) / 2, w - 4, 35};
  p.spinner = {(w - 32) / 2, p.statusText.y + 45, 32, 32};
  p.nameBar = {2, H - 40, W - 4, 35};
  p.video = {2, 2, W - 4, H - 40};
  const int B = p.nameBar.w;
  static constexpr int kOffsets[5] = {35, 65, 95, 125, 155};
  for (int i = 0; i < 5; ++i) p.buttons[i] = {B - kOffsets[i], 0, 28, 28};
  return p;
}

SpecRect PlaybackNameBar(int wallW, int wallH) { return {2, wallH - 40, wallW, 35}; }

}  // namespace ostrel::view
