// The camera's temperature record, then every chart view built from it: sample bytes, the record's
// time and the extremes come from the camera and must never index past a series or overflow.
#include <cstddef>
#include <cstdint>

#include "settings/pages/temperature_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto record = ostrel::pages::TemperatureRecord::parse(data, size);
  if (!record) return 0;
  const ostrel::pages::ChartModel model(*record);
  for (bool days : {false, true})
    for (bool celsius : {false, true}) {
      const auto view = model.view(days, celsius);
      if (view.yMin > view.yMax) __builtin_trap();
    }
  return 0;
}
