// The settings panel's start-up cost: building every control against creating the same number of
// plain widgets (with the nine filled combo boxes), and drawing the e-mail page against a plain
// widget that draws only the same background.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QWidget>

#include "settings/panel/panel_logic.h"
#include "settings/panel/setting_panel.h"

namespace {

using namespace ostrel::panel;

// Creates one QApplication per process and never deletes it, so it lasts until the process ends.
// It uses the offscreen platform unless QT_QPA_PLATFORM is already set. argc and argv are static
// because QApplication needs them to stay valid for its whole life.
QApplication *benchApp() {
  if (!QApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "panel_bench";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// Every panel callback does nothing, so the timings cover widget work only. timeZoneNames makes 51
// entries with offsets from -12 to +38; for example, i = 0 gives "(GMT-12) zone 0".
class QuietLogic : public PanelLogic {
 public:
  void textFiledClicked(QWidget *) override {}
  void checkButtonClicked(QAbstractButton *) override {}
  void settingViewButtonClicked(QAbstractButton *) override {}
  void changeStep(int, int) override {}
  void comboBoxSelectionIsChanging(int, int) override {}
  void wifiIPSettingButtonClicked() override {}
  void speakerTestBtnClicked() override {}
  void timeperiodButtonClicked() override {}
  void pickerValueChanged(const QDateTime &) override {}
  void checkFirmwareVerion() override {}
  void celsiusAndFahrenheitSwitchButtonClicked() override {}
  void handleDeleteSchduleItem() override {}
  void getVideoSetting() override {}
  void showAuthenticationWindow(int) override {}
  void seeIfRxAnySettingsReply(const ostrel::link::SettingsTicket &) override {}
  QStringList timeZoneNames() const override {
    QStringList z;
    for (int i = 0; i < 51; ++i) z << QString("(GMT%1) zone %2").arg(i - 12).arg(i);
    return z;
  }
};

// One flat 725x664 pixmap, the same size the panel and the baseline widget are resized to.
QPixmap background() {
  QPixmap p(725, 664);
  p.fill(QColor(40, 40, 60));
  return p;
}

// Each lookup returns its key as the text, and every image request returns the same background.
PanelEnv benchEnv() {
  PanelEnv env;
  env.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
  const QPixmap bg = background();
  env.image = [bg](const QString &) { return bg; };
  env.makeTicker = [] { return std::make_unique<ManualTicker>(); };
  return env;
}

// Each iteration builds a whole panel and destroys it at the end of the scope, so teardown is
// timed too. Reading one control keeps the build from being optimized away.
void BM_PanelBuild(benchmark::State &state) {
  benchApp();
  QuietLogic logic;
  for (auto _ : state) {
    SettingPanel panel(&logic, benchEnv());
    benchmark::DoNotOptimize(panel.controls().scheduleItemArray[22]);
  }
}
BENCHMARK(BM_PanelBuild)->Unit(benchmark::kMillisecond);

// One plain widget per control, under the same three parents, plus the nine filled combo boxes.
void BM_PanelBuildBaseline(benchmark::State &state) {
  benchApp();
  const auto rows = panelControlRows();
  QStringList hours, minutes, zones = QuietLogic().timeZoneNames();
  for (int i = 0; i < 24; ++i) hours << QString::asprintf("%02d", i);
  for (int i = 0; i < 60; ++i) minutes << QString::asprintf("%02d", i);
  for (auto _ : state) {
    QWidget root;
    QWidget content(&root), nas(&root), schedule(&root);
    for (const PanelRow &r : rows) {
      QWidget *parent = r.holder == Holder::NasDocument ? &nas : r.holder == Holder::ScheduleDocument ? &schedule : &content;
      // Combo rows are skipped here because the nine filled combo boxes are built below.
      if (r.kind == Kind::Combo) continue;
      auto *w = new QWidget(parent);
      w->hide();
    }
    // The lists hold 24, 60 or 51 items, so each combo box is filled as the panel's would be.
    const QStringList *lists[9] = {&hours, &minutes, &hours, &minutes, &hours, &zones, &hours, &hours, &hours};
    for (const QStringList *l : lists) {
      auto *c = new QComboBox(&content);
      c->addItems(*l);
      c->hide();
    }
    // The widgets made with new are children of root and are deleted when root leaves scope.
    benchmark::DoNotOptimize(&root);
  }
}
BENCHMARK(BM_PanelBuildBaseline)->Unit(benchmark::kMillisecond);

void BM_EmailPageGrab(benchmark::State &state) {
  benchApp();
  QuietLogic logic;
  SettingPanel panel(&logic, benchEnv());
  panel.resize(725, 664);
  panel.show();
  // These controls are shown explicitly, since grab paints only visible children.
  for (QWidget *w : panel.controls().emailAlarmItemArray) w->show();
  for (QWidget *w : panel.controls().cameraSettingTable) w->show();
  for (auto _ : state) benchmark::DoNotOptimize(panel.grab());
}
BENCHMARK(BM_EmailPageGrab)->Unit(benchmark::kMicrosecond);

class BackgroundOnly : public QWidget {
 public:
  QPixmap bg = background();
  QPixmap scaled;
  void paintEvent(QPaintEvent *) override {
    // The scaled copy is rebuilt only when the size changes, so repeated grabs at 725x664 skip the
    // rescale.
    if (scaled.size() != size()) scaled = bg.scaled(size());
    QPainter(this).drawPixmap(0, 0, scaled);
  }
};

void BM_EmailPageGrabBaseline(benchmark::State &state) {
  benchApp();
  BackgroundOnly w;
  w.resize(725, 664);
  w.show();
  for (auto _ : state) benchmark::DoNotOptimize(w.grab());
}
BENCHMARK(BM_EmailPageGrabBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
