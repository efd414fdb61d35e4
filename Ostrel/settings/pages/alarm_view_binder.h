// Applies a PageView to the panel's controls: the one place the alarm pages touch widgets.
#pragma once

#include "settings/pages/alarm_view.h"

#include <optional>

class QCheckBox;
class QObject;
class QWidget;

namespace ostrel::panel {
struct PanelControls;
}

namespace ostrel::pages {

QCheckBox *boxOf(panel::PanelControls &c, Box b);
// The control of a collection entry, or null for an index outside it.
QWidget *fieldOf(panel::PanelControls &c, panel::Collection collection, int index);
// Tells a box of the panel by identity; nothing for a control that is not one of them.
std::optional<Box> boxFor(panel::PanelControls &c, const QObject *sender);

void applyPageView(panel::PanelControls &c, const PageView &view);

}  // namespace ostrel::pages
