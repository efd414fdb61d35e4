// The Wi-Fi list's rows for a QListView: the networks of the camera's last scan, the configured
// one, and "other" last. The view shows names as plain text; the row delegate draws the lock and
// signal images from the roles below. The panel and the settings window's Wi-Fi sheet share it.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>

#include "link/wifi_info.h"

namespace ostrel::pages {

class WifiListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    LockRole = Qt::UserRole + 1,  // int: the row's security mode; non-zero draws the lock
    SignalRole,                   // int: 1..5 selects a signal image, other values none
    ConfiguredRole,               // bool: the network the camera is set to
  };

  explicit WifiListModel(QObject *parent = nullptr);

  // The names' colours. The panel draws its rows on its own dark ground: white, the configured
  // network yellow (the default). Invalid colours leave the names to the view's palette, as the
  // settings window's sheet wants.
  void setNameColours(const QColor &plain, const QColor &configured);

  // The rows of a finished scan and the configured network's row (-1: none). Rows stay until the
  // next accepted scan replaces them.
  void setRows(const QList<link::WifiInfo> &rows, int configuredRow);
  void clear();
  const QList<link::WifiInfo> &rows() const { return rows_; }
  int configuredRow() const { return configured_; }
  // The row's network, or nothing for a row outside the list.
  const link::WifiInfo *at(int row) const;
  // "other", the last row: it opens the form for a network typed in by hand.
  bool isOtherRow(int row) const { return !rows_.isEmpty() && row == rows_.size() - 1; }

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

 private:
  QList<link::WifiInfo> rows_;
  int configured_ = -1;
  QColor plain_{Qt::white};
  QColor configuredColour_{Qt::yellow};
};

}  // namespace ostrel::pages
