// Where a window of the program's own opens: over the window it serves, not wherever the screen
// or the window manager would put a new one.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace ostrel::ui {

// The top-left corner for a window of `size` centred over `over`'s window (over its screen while
// that window is not shown), moved as little as needed to lie whole on that screen; a window
// larger than the screen keeps its top-left corner, where its title bar is, on it.
QPoint centredOver(const QSize &size, const QWidget *over);

}  // namespace ostrel::ui
