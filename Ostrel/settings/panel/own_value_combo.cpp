/*
 * Keeps a combo box's own rows apart from one extra last item that shows a value the list lacks.
 * That item is tagged with a private role, so counting and selection skip it.
 */
#include "settings/panel/own_value_combo.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace ostrel::panel {

namespace {

// Marks the extra item, so it is never taken for one of the list's rows.
constexpr int kOwnValueRole = Qt::UserRole + 0x4F56;

bool HasExtra(const QComboBox *box) {
  const int last = box->count() - 1;
  return last >= 0 && box->itemData(last, kOwnValueRole).toBool();
}

}  // namespace

int ownRowCount(const QComboBox *box) { return box->count() - (HasExtra(box) ? 1 : 0); }

int selectedListRow(const QComboBox *box) {
  const int row = box->currentIndex();
  return row >= 0 && row < ownRowCount(box) ? row : -1;
}

void selectRowOrShowValue(QComboBox *box, int row, const QString &ownText) {
  if (box == nullptr) return;
  const QSignalBlocker quiet(box);
  // The old extra item goes first, so the row is checked against the own rows only and at most one
  // extra item ever exists.
  if (HasExtra(box)) box->removeItem(box->count() - 1);
  if (row >= 0 && row < box->count()) {
    box->setCurrentIndex(row);
    return;
  }
  box->addItem(ownText);
  box->setItemData(box->count() - 1, true, kOwnValueRole);
  box->setCurrentIndex(box->count() - 1);
}

}  // namespace ostrel::panel
