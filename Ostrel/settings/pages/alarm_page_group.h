// The alarm, storage and schedule pages of the camera-setting tab, and the temperature tab,
// plugged into the panel's logic: e-mail (13), speaker (14), SD card (15), scheduling (16),
// NAS/cloud (20) and the temperature chart (50). It applies the loaders' views to the panel's
// controls, runs the check-box interlocks, the schedule list and editor, the chart, and turns
// "update", "ok" and "cancel" into the applies' writes.
//
// The lists it shows (sensitivity, loop times, schedule, time period) borrow the panel's option
// and additional list views: its own model and row delegate go in while its list shows, and the
// panel's come back as soon as the list's frame is hidden, whoever hides it.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"
#include "settings/pages/alarm_schedule_editor.h"
#include "settings/pages/interlocks.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/pages/temperature_chart.h"
#include "settings/panel/page_group.h"

class QAbstractItemDelegate;
class QAbstractItemModel;
class QListView;
class QStringListModel;

namespace ostrel::pages {

class AlarmPageGroup : public QObject, public panel::PageGroup {
  Q_OBJECT

 public:
  struct Deps {
    std::function<QDateTime()> now;                                  // the clock; local time now by default
    std::function<int(const settings::SettingsRequest &)> sendOnly;  // a request nobody waits for
    std::function<QPixmap(const QString &)> image;                   // the row button's image; the application's by default
  };

  explicit AlarmPageGroup(settings::Dialogs &dialogs, Deps deps = Deps());
  ~AlarmPageGroup() override;

  // Byte limits on the pages' texts; call once after the panel is built (the first event does it
  // otherwise).
  void attachPanel(panel::SettingPanel &panel);

  bool ownsPage(int page) const override;
  void load(int page, const QVariantMap &reply, panel::PageHost &host) override;
  bool updateClicked(int page, panel::PageHost &host) override;
  bool doneClicked(int page, panel::PageHost &host) override;
  bool cancelClicked(int page, panel::PageHost &host) override;
  bool fieldClicked(int tag, QWidget *field, panel::PageHost &host) override;
  bool checkClicked(QAbstractButton *box, panel::PageHost &host) override;
  bool segmentChanged(int tag, int segment, panel::PageHost &host) override;
  bool buttonClicked(panel::PageButton which, panel::PageHost &host) override;
  bool pickerChanged(const QDateTime &picked, panel::PageHost &host) override;

  // The schedule list's rows: a click, a double click, a delete button.
  void scheduleRowChosen(int row, panel::PageHost &host);
  void scheduleRowDoubleClicked(int row, panel::PageHost &host);
  void deleteRequested(int row, panel::PageHost &host);

  // ---- state, for the tests
  const AlarmPagesState &state() const { return st_; }
  const ScheduleEditor &editor() const { return editor_; }
  ScheduleListModel *scheduleModel() const { return schedule_; }
  ScheduleRowDelegate *scheduleDelegate() const { return delegate_; }
  const TemperatureChartState &chart() const { return chart_; }
  TemperatureChartView *chartView() const { return chartView_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  enum class ListKind { None, Sensitivity, LoopTimes, Schedule, Period };

  void attachHost(panel::PageHost &host);
  void borrow(QListView *view, QAbstractItemModel *model, QAbstractItemDelegate *delegate);
  void giveBack(QListView *view);
  void showScheduleList(panel::PageHost &host);
  void openEditor(panel::PageHost &host, std::optional<int> row);
  void showEditor(panel::PageHost &host);
  void openPeriodList(panel::PageHost &host);
  void openTimeLayout(panel::PageHost &host);
  void refreshTimeTexts(panel::PageHost &host);
  void emailMainView(panel::PageHost &host);
  void speakerMainView(panel::PageHost &host);
  void showChart(panel::PageHost &host);
  NasForm nasForm(panel::PageHost &host) const;

  settings::Dialogs &dialogs_;
  Deps deps_;
  panel::PageHost *host_ = nullptr;
  QPointer<panel::SettingPanel> attached_;
  AlarmPagesState st_;
  ScheduleEditor editor_;
  TemperatureChartState chart_;
  QPointer<TemperatureChartView> chartView_;
  ScheduleListModel *schedule_ = nullptr;
  QStringListModel *options_ = nullptr;  // sensitivity or loop times
  QStringListModel *periods_ = nullptr;
  QPointer<ScheduleRowDelegate> delegate_;
  ListKind optionKind_ = ListKind::None;
  struct Borrowed {
    QPointer<QListView> view;
    QPointer<QAbstractItemModel> model;
    QPointer<QAbstractItemDelegate> delegate;
  };
  std::vector<Borrowed> borrowed_;
};

}  // namespace ostrel::pages
