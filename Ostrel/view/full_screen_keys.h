// The way out of full screen by keyboard. A wall or a tile's picture shown full screen is a
// top-level window of its own, so the main window's menu shortcuts do not reach it: it carries
// its own Escape and F11 while it is full screen.
#pragma once

#include <functional>

class QWidget;

namespace ostrel::view {

// With `on`, Escape and F11 in `window` (shown full screen) run `leave`; without, they are taken
// away again.
void SetLeaveFullScreenKeys(QWidget *window, bool on, const std::function<void()> &leave = {});

}  // namespace ostrel::view
