/*
 * Turns schedule entries into row texts and list geometry, and keeps them in a flat Qt list model
 * whose last row is always the add row. The entry list holds at most kScheduleLimit entries, and
 * every change goes through the model's begin/end or dataChanged notifications so that attached
 * views stay in step. The two time helpers move between the camera's wall-clock time, stored as
 * UTC fields, and local time, field by field.
 */
#include "settings/pages/schedule_list_model.h"

#include <QTimeZone>
#include <cstdio>

namespace ostrel::pages {

// Bit 0 gives the first character of the weekly day string: flags 5 (binary 101) gives 'O' for
// bits 0 and 2 and 'X' for bit 1.
QChar weekdayFlagSymbol(int flags, int bit) { return (flags >> bit) & 1 ? QChar('O') : QChar('X'); }

QString scheduleRowText(const link::ScheduleInfo &e, const Lookup &tr) {
  QString s;
  const uint32_t a = e.event_action();
  // The letters always come in the order E, N, S, P, and each appears when any bit of its action
  // group is set.
  if (a & panel::EMAIL_ALARM_TYPES) s += "E";
  if (a & panel::NASCLOUD_RECORD_TYPE) s += "N";
  if (a & panel::SDCARD_RECORD_TYPES) s += "S";
  if (a & panel::SPEAKER_ALARM_TYPES) s += "P";
  // Rendering in UTC makes toString print the camera's wall-clock fields whatever the computer's
  // zone.
  const QDateTime start = e.startDate().toTimeZone(QTimeZone::utc());
  const QDateTime end = e.endDate().toTimeZone(QTimeZone::utc());
  const QString hm = "HH:mm", full = "yyyy/MM/dd HH:mm";
  switch (e.schedule_method()) {
    // Method 4 shows full start and end dates, 2 shows the weekly pattern and 1 shows daily times;
    // any other value leaves only the letters and a log line.
    case 4: s += QString(" %1 ~ %2").arg(start.toString(full), end.toString(full)); break;
    case 2: {
      QString days;
      // Seven symbols from bit 0 to bit 6, so weekday_flag 3 reads "OOXXXXX".
      for (int bit = 0; bit < 7; ++bit) days += weekdayFlagSymbol(e.weekday_flag(), bit);
      s += QString(" %1 %2 %3 ~ %4").arg(lookUp(tr, "every week"), days, start.toString(hm), end.toString(hm));
      break;
    }
    case 1: s += QString(" %1 %2 ~ %3").arg(lookUp(tr, "every day"), start.toString(hm), end.toString(hm)); break;
    default: std::printf("\n Err - unknown schedule_method = %d\n", e.schedule_method()); break;
  }
  return s;
}

// For n = 2 the second value is 495 - 76 = 419 and the last is 38 * 3 + 9.5 = 123.5; eleven or
// more entries all share one fixed frame.
panel::SpecFrame scheduleListFrame(int n) {
  struct YM {
    double y, m;
  };
  static constexpr YM kRule[11] = {{495, 5.5},  {493, 8.5},  {495, 9.5},  {493, 11.5}, {490, 13.5}, {487, 16.6},
                                   {487, 17.5}, {484, 19.5}, {484, 21.5}, {482, 23.5}, {481, 25.5}};
  // Negative counts are treated as an empty list.
  if (n < 0) n = 0;
  if (n > 10) return {275, 61, 420, 479.5};
  return {275, kRule[n].y - 38.0 * n, 420, 38.0 * (n + 1) + kRule[n].m};
}

QDateTime wallClockToLocal(const QDateTime &stored) {
  if (!stored.isValid()) return stored;
  const QDateTime utc = stored.toTimeZone(QTimeZone::utc());
  // The same date and time of day, read as local time.
  QDateTime local(utc.date(), utc.time(), Qt::LocalTime);
  // A time in a spring-forward gap has no local form: move it on by the gap, counting from an
  // hour before (which exists), as a clock that was not set forward would read it.
  if (!local.isValid()) {
    const QDateTime before = utc.addSecs(-3600);
    local = QDateTime(before.date(), before.time(), Qt::LocalTime).addSecs(3600);
  }
  // Logs only when the gap handling changed the fields.
  if (local.time() != utc.time() || local.date() != utc.date())
    std::printf("schedule: %s does not exist in local time; shown as %s\n", qPrintable(utc.toString("yyyy/MM/dd HH:mm")),
                qPrintable(local.toString("yyyy/MM/dd HH:mm")));
  return local;
}

QDateTime localToWallClock(const QDateTime &local) {
  if (!local.isValid()) return local;
  const QDateTime l = local.toLocalTime();
  // Local fields are pinned to UTC, the inverse of wallClockToLocal for times that exist locally.
  return QDateTime(l.date(), l.time(), QTimeZone::utc());
}

ScheduleListModel::ScheduleListModel(Lookup tr, QObject *parent) : QAbstractListModel(parent), tr_(std::move(tr)) {}

void ScheduleListModel::setEntries(const QList<link::ScheduleInfo> &entries) {
  beginResetModel();
  // A reset rather than row inserts, because the whole list is replaced.
  entries_ = entries.mid(0, kScheduleLimit);
  if (entries.size() > kScheduleLimit)
    std::printf("schedule: the reply lists %d entries; the first %d are kept\n", int(entries.size()), kScheduleLimit);
  endResetModel();
}

bool ScheduleListModel::appendEntry(const link::ScheduleInfo &entry) {
  // When the list is full the append is refused. Otherwise the new row takes the index of the add
  // row, which moves down by one.
  if (entryCount() >= kScheduleLimit) return false;
  const int row = entryCount();
  beginInsertRows(QModelIndex(), row, row);
  entries_.append(entry);
  endInsertRows();
  return true;
}

bool ScheduleListModel::replaceEntry(int row, const link::ScheduleInfo &entry) {
  // The add row and any out-of-range index are rejected.
  if (!isEntryRow(row)) return false;
  entries_[row] = entry;
  emit dataChanged(index(row), index(row));
  return true;
}

bool ScheduleListModel::removeEntry(int row) {
  if (!isEntryRow(row)) return false;
  beginRemoveRows(QModelIndex(), row, row);
  entries_.removeAt(row);
  endRemoveRows();
  return true;
}

// One extra row for the add row; a valid parent has no children because the list is flat.
int ScheduleListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : entryCount() + 1; }

QVariant ScheduleListModel::data(const QModelIndex &index, int role) const {
  // A row equal to entryCount is the add row, so it passes this check.
  if (!index.isValid() || index.row() < 0 || index.row() > entryCount()) return {};
  const bool entry = isEntryRow(index.row());
  switch (role) {
    case Qt::DisplayRole: return entry ? scheduleRowText(entries_.at(index.row()), tr_) : lookUp(tr_, "add schedule");
    case IsEntryRole: return entry;
    default: return {};
  }
}

Qt::ItemFlags ScheduleListModel::flags(const QModelIndex &index) const {
  // Entry rows and the add row are both enabled and selectable.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace ostrel::pages
