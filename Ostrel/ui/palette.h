// The one palette of the whole program. The main window, the settings panel and every separate
// window (settings, video and night-mode windows, dialogs and alerts) draw from it, so no window
// comes up in the toolkit's light default beside the dark ones.
#pragma once

#include <QColor>
#include <QPalette>

namespace ostrel::ui {

// The main window's dark blue-grey grounds, light text, a blue for chosen rows.
QPalette programPalette();

// The main window's left pane is the one light ground of the program, under its dark lists. Text
// drawn straight on it (not in a list) takes the dark ink: the palette's light text would all but
// vanish there.
inline constexpr QRgb kPaneGround = 0xFFDCE2E8;
inline constexpr QRgb kPaneText = 0xFF1B232D;

// Makes programPalette() the application's palette, with the style that draws every control from
// the palette alone (no desktop theme mixes its own colours in; radio buttons and check boxes get
// edges that read on the dark grounds). Called once, at start-up, before the first window is built.
void applyProgramPalette();

}  // namespace ostrel::ui
