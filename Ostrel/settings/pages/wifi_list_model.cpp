/*
 * Holds the scanned networks as a flat Qt list model. setRows and setNameColours each swap their
 * state inside one model reset, so attached views redraw from scratch. data maps every row to its
 * name, its name colour and the lock, signal and configured roles that the row delegate reads.
 */
#include "settings/pages/wifi_list_model.h"

#include <QColor>

namespace ostrel::pages {

WifiListModel::WifiListModel(QObject *parent) : QAbstractListModel(parent) {}

void WifiListModel::setRows(const QList<link::WifiInfo> &rows, int configuredRow) {
  beginResetModel();
  rows_ = rows;
  // An out-of-range configured row becomes -1, so no row is ever marked configured. For example, 5
  // with three rows gives -1, and 2 with three rows stays 2.
  configured_ = configuredRow >= 0 && configuredRow < rows_.size() ? configuredRow : -1;
  endResetModel();
}

void WifiListModel::setNameColours(const QColor &plain, const QColor &configured) {
  beginResetModel();
  plain_ = plain;
  configuredColour_ = configured;
  endResetModel();
}

void WifiListModel::clear() { setRows({}, -1); }

const link::WifiInfo *WifiListModel::at(int row) const {
  if (row < 0 || row >= rows_.size()) return nullptr;
  return &rows_[row];
}

int WifiListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant WifiListModel::data(const QModelIndex &index, int role) const {
  const link::WifiInfo *info = index.isValid() ? at(index.row()) : nullptr;
  if (!info) return {};
  switch (role) {
    case Qt::DisplayRole: return info->ssid();  // no tool tip: it could read the name as markup
    case Qt::ForegroundRole: {
      const QColor &c = index.row() == configured_ ? configuredColour_ : plain_;
      // An invalid colour returns an empty variant, so the delegate falls back to the palette
      // rather than painting with an invalid colour.
      return c.isValid() ? QVariant(c) : QVariant();
    }
    case LockRole: return info->securityMode();
    case SignalRole: return info->signalStrengthLevel();
    case ConfiguredRole: return index.row() == configured_;
    default: return {};
  }
}

Qt::ItemFlags WifiListModel::flags(const QModelIndex &index) const {
  // Every row can be chosen; none is edited in place.
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace ostrel::pages
