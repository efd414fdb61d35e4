// A list-backed combo box that shows the camera's value even when its list lacks it.
//
// The pages keep the camera's value and the list only shows it: a value with a row selects that
// row; a value without one (an hour of 24, a sensitivity of 15) is shown as its own text in an
// extra last item, which the next selection takes away again. The extra item is never a row of
// the list: handlers that map rows to values must ignore indexes past the list's own rows, so a
// value shown this way goes back to the camera unchanged.
#pragma once

#include <QString>

class QComboBox;

namespace ostrel::panel {

// Selects `row` of `box`'s own rows, or, for row -1 (or past them), shows `ownText` as an extra
// item. No selection signal is sent: the caller already holds the value.
void selectRowOrShowValue(QComboBox *box, int row, const QString &ownText);

// The number of `box`'s own rows (the extra item not counted).
int ownRowCount(const QComboBox *box);

// The list row selected in `box`; -1 while it shows the extra item (the value as it was) or nothing.
int selectedListRow(const QComboBox *box);

}  // namespace ostrel::panel
