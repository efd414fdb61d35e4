// The temperature chart's unit switch: the one reused chart view, updated in place, against a new
// chart view built for the same 720 points (what redrawing from scratch costs). Offscreen.
#ifdef OSTREL_BENCH_VIEWER

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineSeries>
#include <cstdint>

#include "settings/pages/temperature_chart.h"

namespace {

QApplication *chartBenchApp() {
  if (!QApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "temperature_chart_bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// A month of samples swinging between 10 and 29 degrees.
ostrel::pages::TemperatureChartState monthState() {
  QByteArray rec(724, 0);
  const uint32_t t = 1398931200;
  for (int i = 0; i < 4; ++i) rec[i] = char((t >> (8 * i)) & 0xFF);
  for (int i = 0; i < 720; ++i) rec[4 + i] = char(10 + i % 20);
  ostrel::pages::TemperatureChartState st;
  st.load(rec);
  st.changeStep(1);
  return st;
}

void BM_TemperatureUnitSwitchReusedView(benchmark::State &state) {
  chartBenchApp();
  auto st = monthState();
  ostrel::pages::TemperatureChartView view;
  view.resize(690, 480);
  view.apply(st.view());
  for (auto _ : state) {
    st.switchUnit();
    view.apply(st.view());
    benchmark::DoNotOptimize(view.series()->count());
  }
}
BENCHMARK(BM_TemperatureUnitSwitchReusedView);

void BM_TemperatureUnitSwitchNewView(benchmark::State &state) {
  chartBenchApp();
  auto st = monthState();
  for (auto _ : state) {
    st.switchUnit();
    ostrel::pages::TemperatureChartView view;
    view.resize(690, 480);
    view.apply(st.view());
    benchmark::DoNotOptimize(view.series()->count());
  }
}
BENCHMARK(BM_TemperatureUnitSwitchNewView);

}  // namespace

#endif  // OSTREL_BENCH_VIEWER
