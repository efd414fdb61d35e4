// The camera settings window's schedule list and its event sheet. The list is the panel's schedule
// list model and row delegate behind a view that shows entries only: no action letters, no "add
// schedule" row and no delete button (the window has its own new, edit and delete buttons). The
// event sheet edits one entry with the panel's schedule editor; nothing is sent until the camera
// page writes the table, packed by the settings core into the 196-byte schedule value.
//
// A camera that reports more than twelve entries shows the first twelve, says so once, and its
// table is not written back this visit, so no entry is ever lost.
#pragma once

#include <QDialog>
#include <QListView>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <array>

#include "settings/pages/alarm_schedule_editor.h"
#include "settings/window/window_sheet_context.h"

class QCheckBox;
class QDateTimeEdit;
class QRadioButton;

namespace ostrel::pages {
class ScheduleListModel;
class ScheduleRowDelegate;
}  // namespace ostrel::pages

namespace ostrel::settings::xnv {

// Entry rows only, their texts without the action letters, and never an entry flag for the row
// delegate (so it draws and answers no delete button).
class WindowScheduleRows : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  WindowScheduleRows(pages::ScheduleListModel *source, std::function<QString(std::string_view)> tr,
                     QObject *parent = nullptr);
  QVariant data(const QModelIndex &index, int role) const override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

 private:
  pages::ScheduleListModel *source_;
  std::function<QString(std::string_view)> tr_;
};

// The editor boxes' event-action bits in the order e-mail motion, e-mail PIR, speaker motion,
// speaker PIR, SD motion, SD PIR, SD continuous. Continuous excludes the SD event triggers.
inline constexpr std::array<uint32_t, 7> kEventBoxBits = {0x40, 0x8000, 0x100000, 0x400000, 0x10, 0x2000, 0x8};
// `action` after reading the seven boxes: each box sets or clears its bit; SD motion or PIR on also
// clears continuous; continuous on clears 0x10, 0x2000 and 0x4000. Bits without a box stay.
uint32_t eventActionOfBoxes(uint32_t action, const std::array<bool, 7> &boxes);

class WindowScheduleSheet : public QObject {
  Q_OBJECT

 public:
  // `list` shows the entries (on the camera page's schedule tab); `sheet` is the event sheet.
  WindowScheduleSheet(QListView *list, QDialog *sheet, SheetContext context);
  ~WindowScheduleSheet() override;

  // The schedule tab's reply (121): the entries and which actions may take a schedule.
  void load(const QVariantMap &values);
  void newEvent();
  void editEvent();
  void deleteEvent();
  // "ok" of the event sheet: the entry is stored in the list (nothing is sent).
  void saveEvent();
  void closeSheet();
  // Which actions may take a schedule (0 e-mail, 1 speaker, 2 SD card): loaded with the list, then
  // as each alarm sheet was left. Boxes of the others stay disabled in the event sheet.
  void setScheduleEnabled(int action, bool on);
  bool scheduleEnabled(int action) const;

  // Whether the table goes out with the next camera-page write: loaded, changed and complete.
  bool tableWritable() const { return loaded_ && changed_ && !over_limit_; }
  // Packs the list into the schedule block's table; false (block untouched) when it must not go.
  bool packTable() const;
  // Packs and sends the table (schedule sub-page 2) on the window's exchange; false when nothing
  // goes out. `done` gets the write's outcome.
  bool writeTable(SheetContext::Done done);

  pages::ScheduleListModel *model() const { return model_; }
  WindowScheduleRows *rows() const { return rows_; }
  QListView *listView() const { return list_; }
  QDialog *sheet() const { return sheet_; }
  const pages::ScheduleEditor &editor() const { return editor_; }
  QCheckBox *eventBox(int i) const { return boxes_[i]; }
  QRadioButton *periodButton(int i) const { return periods_[i]; }
  QCheckBox *weekdayBox(int i) const { return weekdays_[i]; }
  QDateTimeEdit *startPicker() const { return start_; }
  QDateTimeEdit *endPicker() const { return end_; }
  // Tests fix "now" for a new entry; the clock by default.
  void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }

 private:
  int selectedEntry() const;
  void showEditor();
  void periodChosen(int row);
  void setPickerFormat(int period);

  SheetContext ctx_;
  QPointer<QListView> list_;
  QPointer<QDialog> sheet_;
  pages::ScheduleListModel *model_ = nullptr;
  WindowScheduleRows *rows_ = nullptr;
  pages::ScheduleRowDelegate *delegate_ = nullptr;
  pages::ScheduleEditor editor_;
  std::array<QCheckBox *, 7> boxes_{};
  std::array<QRadioButton *, 3> periods_{};
  std::array<QCheckBox *, 7> weekdays_{};
  QDateTimeEdit *start_ = nullptr, *end_ = nullptr;
  std::array<bool, 3> schedule_enabled_{};  // e-mail, speaker, SD card
  std::function<QDateTime()> now_;
  bool loaded_ = false, changed_ = false, over_limit_ = false;
};

}  // namespace ostrel::settings::xnv
