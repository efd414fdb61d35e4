// Every control the panel builds, one row each, in build order: the builder walks this table, so
// the subview order is the build order and the pages find each control at its entry number.
#pragma once

#include <QStringList>
#include <cstdint>
#include <span>

#include "settings/core/value_tables.h"
#include "settings/core/panel_ids.h"

class QCheckBox;
class QComboBox;

namespace ostrel::panel {

enum class Kind : uint8_t {
  Bordered,       // BorderedLabel
  Clickable,      // ClickableField (reports clicks when the row says Delegate)
  Switch,         // ClickableField holding "enabled" that ignores clicks
  Value,          // QLineEdit
  Secure,         // QLineEdit with password echo and the 30-character limit
  Plain,          // QLabel
  Placeholder,    // QLineEdit kept only so the label/value pairing holds; no frame
  CheckBox,       // a named box, or a trigger/weekday box by index
  Combo,          // a named combo box
};

enum class Holder : uint8_t { Content, NasDocument, ScheduleDocument };

enum RowFlag : uint16_t {
  F_NONE = 0,
  F_EDITABLE = 1 << 0,
  F_RAW = 1 << 1,         // the key is shown as it stands, not looked up
  F_DELEGATE = 1 << 2,    // clicks reach textFiledClicked
  F_RIGHT = 1 << 3,
  F_CENTER = 1 << 4,
  F_ID_VALIDATOR = 1 << 5,
  F_FONT16 = 1 << 6,
  F_GREEN = 1 << 7,
  F_GREY = 1 << 8,
  F_BLUE = 1 << 9,
  F_TAB_PREFIX = 1 << 10, // "\t" + looked-up key
  F_PASSWORD = 1 << 11,   // masked echo
  F_SHOWN = 1 << 12,      // built visible (the NAS boxes live in their scroll view)
  F_NO_FRAME = 1 << 13,   // placed later by the layout
};

enum class Named : uint8_t {
  None,
  nameText,
  scheduleText,
  cameraSettingTitle,
  currentStatusText,
  ledNumberText,
  nightModeTitle,
  startTimeText,
  endTimeText,
};

struct PanelRow {
  Kind kind;
  Collection collection;  // for collection entries
  int entry;              // -1: not in a collection
  const char *key;  // the text's key; for a box or combo box its name
  int tag;
  Holder holder;
  SpecFrame frame;
  uint16_t flags;
  QCheckBox *PanelControls::*box = nullptr;   // Kind::CheckBox, named
  QComboBox *PanelControls::*combo = nullptr; // Kind::Combo
  int boxIndex = -1;                          // trigger box (0..13) or weekday box (100 + i)
  Named named = Named::None;
};

std::span<const PanelRow> panelControlRows();

// The fixed option lists the panel offers (some looked up, some shown as they stand); the settings
// core's value tables build them.
using PanelLists = settings::FixedLists;

}  // namespace ostrel::panel
