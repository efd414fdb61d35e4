// The scheduling page's list: one row per schedule entry and a last row to add one. Rows are
// addressed by index, so two entries with the same text stay two rows.
//
// Entry times are kept as the camera keeps them: seconds whose rendering in GMT is the camera's
// wall-clock time. Row texts therefore render in GMT whatever the computer's time zone, and the
// editor converts field by field (the same date and time of day, read as local time) rather than
// by the computer's current offset, so an entry on the other side of a daylight-saving change
// keeps its wall-clock time.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>

#include "link/schedule_info.h"
#include "settings/pages/alarm_view.h"

namespace ostrel::pages {

inline constexpr int kScheduleLimit = 12;

// Row text of one entry: action letters (E, N, S, P), then the period and times in GMT.
QString scheduleRowText(const link::ScheduleInfo &entry, const Lookup &tr);
// "O" when bit `bit` of `flags` is set, else "X".
QChar weekdayFlagSymbol(int flags, int bit);

// Where the list stands for n entries (panel coordinates, bottom-left origin).
panel::SpecFrame scheduleListFrame(int entries);

// The camera's wall-clock time of an entry as the same date and time of day in local time (what
// the editor shows), and back. A wall-clock time that does not exist locally (the hour skipped
// by a spring-forward change) is taken as Qt normalises it, with a log line.
QDateTime wallClockToLocal(const QDateTime &stored);
QDateTime localToWallClock(const QDateTime &local);

class ScheduleListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Roles { IsEntryRole = Qt::UserRole + 1 };

  explicit ScheduleListModel(Lookup tr = {}, QObject *parent = nullptr);

  // Replaces the list; more than twelve entries keeps the first twelve (the camera's table holds
  // no more) and logs.
  void setEntries(const QList<link::ScheduleInfo> &entries);
  const QList<link::ScheduleInfo> &entries() const { return entries_; }
  int entryCount() const { return int(entries_.size()); }
  bool isEntryRow(int row) const { return row >= 0 && row < entryCount(); }
  bool isAddRow(int row) const { return row == entryCount(); }

  // False when the list is full.
  bool appendEntry(const link::ScheduleInfo &entry);
  // False for a row that is not an entry.
  bool replaceEntry(int row, const link::ScheduleInfo &entry);
  bool removeEntry(int row);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

 private:
  Lookup tr_;
  QList<link::ScheduleInfo> entries_;
};

}  // namespace ostrel::pages
