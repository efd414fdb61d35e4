// The video record <-> tab rows mapping: each field's stored value, the row it selects and what an
// unchanged write sends back; values without a row; the model-first resolution rule.
#include <gtest/gtest.h>

#include <functional>

#include "link/settings_blocks.h"
#include "settings/core/value_tables.h"
#include "settings/core/video_settings_mapper.h"

namespace {

using ostrel::link::IPC_CHANNEL_SETTINGS_T;
using ostrel::settings::kNoRow;
using ostrel::settings::NightModeMapper;
using ostrel::settings::NightModeSelections;
using ostrel::settings::VideoSelections;
using ostrel::settings::VideoSettingsMapper;

// A camera record as a read leaves it: sizes and the optional parts present.
void readRecord(IPC_CHANNEL_SETTINGS_T &r) {
  // Every test calls this first, so each case starts from the same record and overrides only what
  // it checks. The 640x480 size set here is the one SizeTravelsBigEndian expects to select row 1
  // on model 30.
  r.clear();
  r.setVideoWidth(640);
  r.setVideoHeight(480);
  r.frame_rate = 15;
  r.brightness = 5;
  // Both present flags are set to 1 so that load reads sharpness and low light.
  // OptionalPartsKeepSelections clears low_light_present to show what happens when a part is
  // absent.
  r.sharpness_present = 1;
  r.sharpness = 5;
  r.low_light_present = 1;
  // 130 has the 0x80 bit set. EveryStoredByteHasARowOrNone uses that bit to choose between
  // lists.motion and lists.motionOld.
  r.motion = 130;
}

// Bundles the pieces one row of the table-driven test needs: a name for failure messages, a setter
// and getter for one record field, and a pointer to the VideoSelections member that load fills.
// With these, a single loop can check six different fields.
struct Field {
  const char *name;
  std::function<void(IPC_CHANNEL_SETTINGS_T &, int)> set;
  std::function<int(const IPC_CHANNEL_SETTINGS_T &)> get;
  // Read through sel.*(c.field->row), so the test stays the same whichever selection member a case
  // targets.
  int VideoSelections::*row;
};

// The setters narrow the int to the field's type. Bandwidth uses uint16_t, while the other five
// fields use uint8_t.
const Field kFrameRate{"frame rate", [](auto &r, int v) { r.frame_rate = uint8_t(v); },
                       [](const auto &r) { return int(r.frame_rate); }, &VideoSelections::frameRate};
const Field kLowLight{"low light", [](auto &r, int v) { r.low_light = uint8_t(v); },
                      [](const auto &r) { return int(r.low_light); }, &VideoSelections::lowLight};
const Field kMotion{"motion", [](auto &r, int v) { r.motion = uint8_t(v); }, [](const auto &r) { return int(r.motion); },
                    &VideoSelections::motion};
const Field kBrightness{"brightness", [](auto &r, int v) { r.brightness = uint8_t(v); },
                        [](const auto &r) { return int(r.brightness); }, &VideoSelections::brightness};
const Field kBandwidth{"bandwidth", [](auto &r, int v) { r.bandwidth = uint16_t(v); },
                       [](const auto &r) { return int(r.bandwidth); }, &VideoSelections::bandwidth};
const Field kStatusLed{"status LED", [](auto &r, int v) { r.led_mode = uint8_t(v); },
                       [](const auto &r) { return int(r.led_mode); }, &VideoSelections::statusLed};

// Each case stores a value, loads it into rows, then stores the selections back without touching
// them. "written" equal to "stored" means an unchanged write returns the camera's value, including
// values that select no row: frame rate 0, 7 and 31 all come back as they were. Rows are not the
// value itself. Brightness 10 sits at row 0 and 3 at row 7. Low light 2, 0 and 1 map to rows 0, 1
// and 2.
TEST(SettingsCoreMapper, StoredRowAndUnchangedWrite) {
  const struct {
    const Field *field;
    uint32_t model;
    // "row" is what load must select. "written" is what store must put back when that row is left
    // alone.
    int stored, row, written;
  } cases[] = {
      {&kFrameRate, 30, 25, 8, 25},   {&kFrameRate, 30, 0, kNoRow, 0},  {&kFrameRate, 30, 31, kNoRow, 31},
      {&kFrameRate, 30, 7, kNoRow, 7}, {&kFrameRate, 30, 1, 0, 1},      {&kFrameRate, 30, 30, 9, 30},
      {&kLowLight, 30, 2, 0, 2},      {&kLowLight, 30, 0, 1, 0},        {&kLowLight, 30, 1, 2, 1},
      {&kMotion, 30, 134, 5, 134},    {&kMotion, 30, 128, kNoRow, 128},      {&kMotion, 30, 1, 1, 1},
      {&kMotion, 30, 3, kNoRow, 3},        {&kMotion, 30, 139, kNoRow, 139},      {&kMotion, 30, 138, 9, 138},
      {&kBrightness, 30, 3, 7, 3},    {&kBrightness, 30, 0, kNoRow, 0},     {&kBrightness, 30, 10, 0, 10},
      {&kBandwidth, 30, 9, kNoRow, 9}, {&kBandwidth, 30, 12, kNoRow, 12},     {&kBandwidth, 201, 9, 9, 9},
      {&kBandwidth, 30, 7, 7, 7},     {&kStatusLed, 30, 2, 2, 2},       {&kStatusLed, 30, 3, kNoRow, 3},
  };
  // A fresh record per case keeps one case's store from leaking into the next.
  for (const auto &c : cases) {
    IPC_CHANNEL_SETTINGS_T r;
    readRecord(r);
    c.field->set(r, c.stored);
    VideoSelections sel;
    // The model is passed in, so the same stored value can select different rows per model.
    // Bandwidth 9 has no row on model 30 but row 9 on model 201.
    VideoSettingsMapper::load(r, c.model, sel);
    EXPECT_EQ(sel.*(c.field->row), c.row) << c.field->name << " stored " << c.stored;
    VideoSettingsMapper::store(sel, c.model, r);
    EXPECT_EQ(c.field->get(r), c.written) << c.field->name << " stored " << c.stored;
  }
}

// Picking rows must write the values those rows stand for, not the indexes. Frame-rate row 7
// writes 20 and row 4 writes 5. Low-light row 1 writes 0. LED row 1 writes 1.
TEST(SettingsCoreMapper, ChosenRowsWrite) {
  IPC_CHANNEL_SETTINGS_T r;
  readRecord(r);
  VideoSelections sel;
  VideoSettingsMapper::load(r, 30, sel);
  sel.frameRate = 7;
  sel.lowLight = 1;  // "high"
  sel.statusLed = 1;
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.frame_rate, 20);
  EXPECT_EQ(r.low_light, 0);
  EXPECT_EQ(r.led_mode, 1);
  // The same selections and record are reused, so this second store checks that changing only the
  // frame-rate row rewrites frame_rate to 5.
  sel.frameRate = 4;
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.frame_rate, 5);
}

// The resolution list depends on the model. 320x240 is row 0 on model 30 but row 1 on model 15.
// 1280x800 is row 3 on model 110 and absent on model 30. Every size, listed or not, must be
// written back unchanged.
TEST(SettingsCoreMapper, ResolutionModelListFirst) {
  const struct {
    uint16_t w, h;
    uint32_t model;
    int row;
    uint16_t writtenW, writtenH;
  } cases[] = {
      {320, 240, 30, 0, 320, 240},  {320, 240, 15, 1, 320, 240},     {1280, 720, 201, 1, 1280, 720},
      {800, 600, 30, kNoRow, 800, 600},  {800, 600, 15, kNoRow, 800, 600},     {1920, 1080, 201, 2, 1920, 1080},
      {352, 288, 30, kNoRow, 352, 288},  {1280, 800, 110, 3, 1280, 800},  {1280, 800, 30, kNoRow, 1280, 800},
      {176, 144, 15, kNoRow, 176, 144},
  };
  for (const auto &c : cases) {
    IPC_CHANNEL_SETTINGS_T r;
    readRecord(r);
    // These override the 640x480 that readRecord set, so the case's own size is what load sees.
    r.setVideoWidth(c.w);
    r.setVideoHeight(c.h);
    VideoSelections sel;
    VideoSettingsMapper::load(r, c.model, sel);
    EXPECT_EQ(sel.resolution, c.row) << c.w << "x" << c.h << " on " << c.model;
    VideoSettingsMapper::store(sel, c.model, r);
    EXPECT_EQ(r.videoWidth(), c.writtenW) << c.w << "x" << c.h << " on " << c.model;
    EXPECT_EQ(r.videoHeight(), c.writtenH) << c.w << "x" << c.h << " on " << c.model;
  }
}

// The row must be written as the size in big-endian bytes. 640 is 0x0280, giving 0x02 then 0x80.
// 480 is 0x01E0, giving 0x01 then 0xE0.
TEST(SettingsCoreMapper, SizeTravelsBigEndian) {
  IPC_CHANNEL_SETTINGS_T r;
  readRecord(r);
  VideoSelections sel;
  VideoSettingsMapper::load(r, 30, sel);
  // ASSERT stops the test if 640x480 lost its row, since the byte checks below would then test the
  // kept-as-is path instead.
  ASSERT_EQ(sel.resolution, 1);
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.width_be[0], 0x02);
  EXPECT_EQ(r.width_be[1], 0x80);
  EXPECT_EQ(r.height_be[0], 0x01);
  EXPECT_EQ(r.height_be[1], 0xE0);
}

// Place and frequency feed one environment row alongside their own rows. Place 0 gives 0. Place 1
// with frequency 0 or 1 gives 1 or 2. Place 2 gives 3 or 4. Place 3 has no place row and
// environment 0, and frequency 7 has no frequency row. Both off-list values are still written back
// as read.
TEST(SettingsCoreMapper, PlaceEnvironmentAndValuesOffTheLists) {
  const struct {
    uint8_t place, frequency;
    int placeRow, frequencyRow, environment;
    uint8_t writtenPlace, writtenFrequency;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 1, 0}, {1, 1, 1, 1, 2, 1, 1},
      {2, 0, 2, 0, 3, 2, 0}, {2, 1, 2, 1, 4, 2, 1}, {3, 1, kNoRow, 1, 0, 3, 1}, {1, 7, 1, kNoRow, 1, 1, 7},
  };
  for (const auto &c : cases) {
    IPC_CHANNEL_SETTINGS_T r;
    readRecord(r);
    r.place = c.place;
    r.frequency = c.frequency;
    VideoSelections sel;
    VideoSettingsMapper::load(r, 30, sel);
    EXPECT_EQ(sel.place, c.placeRow) << int(c.place) << "/" << int(c.frequency);
    EXPECT_EQ(sel.frequency, c.frequencyRow) << int(c.place) << "/" << int(c.frequency);
    EXPECT_EQ(sel.environment, c.environment) << int(c.place) << "/" << int(c.frequency);
    VideoSettingsMapper::store(sel, 30, r);
    EXPECT_EQ(r.place, c.writtenPlace);
    EXPECT_EQ(r.frequency, c.writtenFrequency);
  }
}

// Optional parts that load does not read leave the caller's selections untouched. Here r.model is
// 12, so colour stays at the preset 0, and low_light_present 0 leaves lowLight at the preset 2.
TEST(SettingsCoreMapper, OptionalPartsKeepSelections) {
  IPC_CHANNEL_SETTINGS_T r;
  readRecord(r);
  r.model = 12;  // colour is not read for this model
  r.colour = 1;
  r.low_light_present = 0;
  r.low_light = 0;
  r.sharpness_present = 1;
  r.sharpness = 0;  // off the list: shown as itself, kept
  VideoSelections sel;
  sel.colour = 0;
  sel.lowLight = 2;
  VideoSettingsMapper::load(r, 30, sel);
  EXPECT_EQ(sel.colour, 0);
  EXPECT_EQ(sel.lowLight, 2);
  // Load must not clear the present flag when the stored sharpness (0) has no row.
  EXPECT_EQ(r.sharpness_present, 1) << "the camera keeps its sharpness control";
  EXPECT_EQ(sel.sharpness, kNoRow);

  // With a model that does read colour, 5 selects no row, and store leaves both 5 and sharpness 0
  // in the record.
  r.model = 30;
  r.colour = 5;
  VideoSettingsMapper::load(r, 30, sel);
  EXPECT_EQ(sel.colour, kNoRow);
  EXPECT_EQ(r.colour, 5);
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.colour, 5);
  EXPECT_EQ(r.sharpness, 0);

  // Pan/tilt is written only when the read reported it.
  r.motor_indication_seen = 0;
  // The preset 1 differs from motorControl false, so a store that wrote the field would show up as
  // 0.
  r.remote_motor_control = 1;
  sel.motorControl = false;
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.remote_motor_control, 1);
  // Once the read has reported motor indication, the same selections do overwrite the field with
  // 0.
  r.motor_indication_seen = 1;
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.remote_motor_control, 0);
}

// Whatever a camera stores, every row is one of its list or none, and a stored value that has a
// row is written back as it was.
TEST(SettingsCoreMapper, EveryStoredByteHasARowOrNone) {
  // Covers all 256 byte values on four models. Every field of a record gets the same value v, so a
  // single load checks every list at once.
  for (uint32_t model : {15u, 30u, 110u, 201u}) {
    // The lookup returns each key's own text as a QString, so the lists come out at their full
    // sizes without any translation table.
    const auto lists = ostrel::settings::videoLists(model, [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); });
    for (int v = 0; v < 256; ++v) {
      IPC_CHANNEL_SETTINGS_T r;
      readRecord(r);
      r.frame_rate = uint8_t(v), r.bandwidth = uint16_t(v), r.led_mode = uint8_t(v), r.motion = uint8_t(v);
      r.brightness = uint8_t(v), r.colour = uint8_t(v), r.low_light = uint8_t(v), r.place = uint8_t(v);
      r.preference_present = 2, r.preference = uint8_t(v), r.sharpness = uint8_t(v);
      VideoSelections sel;
      VideoSettingsMapper::load(r, model, sel);
      // A row is valid when it is kNoRow or an index inside its list. Anything else would be an
      // out-of-range selection.
      auto within = [](int row, const QStringList &list) { return row == kNoRow || (row >= 0 && row < list.size()); };
      EXPECT_TRUE(within(sel.frameRate, lists.frameRate)) << v;
      EXPECT_TRUE(within(sel.bandwidth, lists.bandwidth)) << v;
      EXPECT_TRUE(within(sel.statusLed, lists.statusLed)) << v;
      // For example, motion 134 has the 0x80 bit and is checked against lists.motion. Motion 1
      // lacks it and is checked against lists.motionOld.
      EXPECT_TRUE(within(sel.motion, (r.motion & 0x80) ? lists.motion : lists.motionOld)) << v;
      EXPECT_TRUE(within(sel.brightness, lists.brightness)) << v;
      EXPECT_TRUE(within(sel.colour, lists.colour)) << v;
      EXPECT_TRUE(within(sel.lowLight, lists.lowLight)) << v;
      EXPECT_TRUE(within(sel.place, lists.place)) << v;
      EXPECT_TRUE(within(sel.preference, lists.preference)) << v;
      EXPECT_TRUE(within(sel.sharpness, lists.sharpness)) << v;
      EXPECT_TRUE(within(sel.resolution, lists.resolution)) << v;
      // Only frame rate, LED and bandwidth are checked for an unchanged round trip here, so their
      // values are captured before store.
      const uint8_t fps = r.frame_rate, led = r.led_mode;
      const uint16_t bw = r.bandwidth;
      VideoSettingsMapper::store(sel, model, r);
      EXPECT_EQ(r.frame_rate, fps) << v;
      EXPECT_EQ(r.led_mode, led) << v;
      EXPECT_EQ(r.bandwidth, bw) << v;
    }
  }
}

// The camera's rate travels beside the index: one off the table (1000 kbit/s) selects no row of
// the list, shows as itself, and goes back as it came; a picked row writes its own rate.
TEST(SettingsCoreMapper, BandwidthByTheCamerasRate) {
  // The rate in kbit/s decides the row when it is nonzero. Index 1 with 64 kbit/s selects row 0,
  // not row 1. With a rate of 0 the index is used instead: 3 selects row 3, while 9 has no row on
  // model 30. 2048 selects row 8 only on model 201.
  const struct {
    uint16_t index, kbps;
    uint32_t model;
    int row;
  } cases[] = {
      {1, 1000, 30, kNoRow}, {5, 1024, 30, 5}, {1, 128, 30, 1}, {8, 2048, 30, kNoRow},
      {8, 2048, 201, 8},     {3, 0, 30, 3},     {9, 0, 30, kNoRow}, {1, 64, 30, 0},
  };
  for (const auto &c : cases) {
    IPC_CHANNEL_SETTINGS_T r;
    readRecord(r);
    r.bandwidth = c.index, r.bandwidth_kbps = c.kbps;
    VideoSelections sel;
    VideoSettingsMapper::load(r, c.model, sel);
    EXPECT_EQ(sel.bandwidth, c.row) << c.kbps << " kbit/s on " << c.model;
    VideoSettingsMapper::store(sel, c.model, r);
    // With no row, both the index and the rate go back exactly as read. With a row, the index
    // becomes the row and the rate becomes the table's rate for it, except that a rate of 0 from
    // the camera stays 0.
    if (c.row == kNoRow) {
      EXPECT_EQ(r.bandwidth_kbps, c.kbps) << "kept";
      EXPECT_EQ(r.bandwidth, c.index);
    } else {
      EXPECT_EQ(r.bandwidth, c.row);
      EXPECT_EQ(r.bandwidth_kbps, c.kbps == 0 ? 0 : ostrel::settings::kBandwidthKbps[size_t(c.row)]);
    }
  }
  // Starting from an off-list rate, picking row 2 replaces both fields: index 2 and 256 kbit/s.
  IPC_CHANNEL_SETTINGS_T r;
  readRecord(r);
  r.bandwidth = 1, r.bandwidth_kbps = 1000;
  VideoSelections sel;
  VideoSettingsMapper::load(r, 30, sel);
  sel.bandwidth = 2;  // the user picks "256 Kbps"
  VideoSettingsMapper::store(sel, 30, r);
  EXPECT_EQ(r.bandwidth, 2);
  EXPECT_EQ(r.bandwidth_kbps, 256);
}

// Every value no row stands for gets a row of its own showing it, selected; that row writes the
// camera's value back, and a check box the user did not touch keeps the camera's byte.
TEST(SettingsCoreMapper, OwnRowsShowAndKeepTheCamerasValues) {
  IPC_CHANNEL_SETTINGS_T r;
  readRecord(r);
  r.bandwidth = 1, r.bandwidth_kbps = 1000;
  r.setVideoWidth(640), r.setVideoHeight(360);
  // Each value here is one that no row of model 110's lists holds, so each field gets its own row.
  r.frame_rate = 17, r.brightness = 0, r.sharpness = 12, r.low_light = 5, r.place = 4, r.frequency = 3;
  r.led_mode = 7, r.motion = 140, r.colour = 3, r.osd = 2, r.auto_mode = 5;
  r.microphone.store(3);
  const auto lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
  ostrel::settings::VideoLists lists = ostrel::settings::videoLists(110, lookup);
  // The copy keeps the lists' sizes from before showOwnValues, for the size and row checks below.
  const ostrel::settings::VideoLists plain = lists;
  VideoSelections sel;
  VideoSettingsMapper::load(r, 110, sel);
  // showOwnValues appends one row per field whose value has none and points the selection at it.
  // Motion 140 is shown as 12, which is 140 without its 0x80 bit.
  VideoSettingsMapper::showOwnValues(r, sel, lists);
  const struct {
    const char *name;
    const QStringList &list, &base;
    int row;
    QString shown;
  } shown[] = {
      {"bandwidth", lists.bandwidth, plain.bandwidth, sel.bandwidth, "1000 Kbps"},
      {"resolution", lists.resolution, plain.resolution, sel.resolution, "640x360"},
      {"frame rate", lists.frameRate, plain.frameRate, sel.frameRate, "17 fps"},
      {"colour", lists.colour, plain.colour, sel.colour, "3"},
      {"brightness", lists.brightness, plain.brightness, sel.brightness, "0"},
      {"sharpness", lists.sharpness, plain.sharpness, sel.sharpness, "12"},
      {"low light", lists.lowLight, plain.lowLight, sel.lowLight, "5"},
      {"place", lists.place, plain.place, sel.place, "4"},
      {"frequency", lists.frequency, plain.frequency, sel.frequency, "3"},
      {"status LED", lists.statusLed, plain.statusLed, sel.statusLed, "7"},
      {"motion", lists.motion, plain.motion, sel.motion, "12"},
  };
  for (const auto &f : shown) {
    // The list grows by exactly one, and the selected row is the appended one at the old size.
    ASSERT_EQ(f.list.size(), f.base.size() + 1) << f.name;
    EXPECT_EQ(f.row, f.base.size()) << f.name << ": the own row is selected";
    EXPECT_EQ(f.list.value(f.row), f.shown) << f.name;
  }
  // Storing the own rows must give back every camera value. The check-box fields osd 2, auto_mode
  // 5 and microphone 3 are kept byte for byte because their boxes were not changed.
  VideoSettingsMapper::store(sel, 110, r);
  EXPECT_EQ(r.bandwidth_kbps, 1000);
  EXPECT_EQ(r.videoWidth(), 640);
  EXPECT_EQ(r.videoHeight(), 360);
  EXPECT_EQ(r.frame_rate, 17);
  EXPECT_EQ(r.brightness, 0);
  EXPECT_EQ(r.sharpness, 12);
  EXPECT_EQ(r.low_light, 5);
  EXPECT_EQ(r.place, 4);
  EXPECT_EQ(r.frequency, 3);
  EXPECT_EQ(r.led_mode, 7);
  EXPECT_EQ(r.motion, 140);
  EXPECT_EQ(r.colour, 3);
  EXPECT_EQ(r.osd, 2);
  EXPECT_EQ(r.auto_mode, 5);
  EXPECT_EQ(r.microphone.load(), 3);

  // A box the user turns writes its own value.
  sel.osd = true, sel.autoMode = false, sel.microphone = true;
  // Once the boxes are set, they write their own values instead: osd becomes 1, auto_mode 0, and
  // microphone 2.
  VideoSettingsMapper::store(sel, 110, r);
  EXPECT_EQ(r.osd, 1);
  EXPECT_EQ(r.auto_mode, 0);
  EXPECT_EQ(r.microphone.load(), 2);
}

// Night-mode replies load into rows and store into a 9-byte block. Hours and minutes select the
// row of their own number: 22:30 selects rows 22 and 30. Out-of-range values select no row: mode 3
// or -1, hour 24 or -1, minute 60. Lamp count 2 selects row 1, while 7 and 0 select none. Each
// value still returns unchanged.
TEST(SettingsCoreMapper, NightModeRowsAndUnchangedWrite) {
  const struct {
    int mode, startHour, startMin, stopHour, stopMin, led;
    int modeRow, startHourRow, startMinRow, stopHourRow, stopMinRow, ledRow;
  } cases[] = {
      // The lamp count is the number of lamps: 2 is the list's second row, 7 and 0 it lacks.
      {1, 22, 30, 6, 0, 2, 1, 22, 30, 6, 0, 1},
      {3, 24, 60, 23, 59, 7, kNoRow, kNoRow, kNoRow, 23, 59, kNoRow},
      {-1, -1, 0, 0, 0, 0, kNoRow, kNoRow, 0, 0, 0, kNoRow},
  };
  for (const auto &c : cases) {
    NightModeMapper::Reply in;
    in.irMode = c.mode, in.irScheduleStartHour = c.startHour, in.irScheduleStartMin = c.startMin;
    in.irScheduleStopHour = c.stopHour, in.irScheduleStopMin = c.stopMin, in.irNumbers = c.led;
    in.irNumbersSupported = true, in.irManualIrOn = true;
    const NightModeSelections s = NightModeMapper::load(in);
    EXPECT_EQ(s.modeRow, c.modeRow) << c.mode;
    EXPECT_EQ(s.startHourRow, c.startHourRow) << c.startHour;
    EXPECT_EQ(s.startMinuteRow, c.startMinRow) << c.startMin;
    EXPECT_EQ(s.stopHourRow, c.stopHourRow) << c.stopHour;
    EXPECT_EQ(s.stopMinuteRow, c.stopMinRow) << c.stopMin;
    EXPECT_EQ(s.ledNumberRow, c.ledRow) << c.led;
    uint8_t block[9] = {0, 0, 0, 0, 0, 0, 0x77, 0, 0};
    NightModeMapper::store(s, block);
    // The casts make -1 compare as 0xFF, so a negative reply value must come back as that byte.
    EXPECT_EQ(block[0], uint8_t(c.mode));
    EXPECT_EQ(block[1], uint8_t(c.startHour));
    EXPECT_EQ(block[2], uint8_t(c.startMin));
    EXPECT_EQ(block[3], uint8_t(c.stopHour));
    EXPECT_EQ(block[4], uint8_t(c.stopMin));
    EXPECT_EQ(block[5], 1);
    EXPECT_EQ(block[6], 0x77) << "the current state is the camera's";
    EXPECT_EQ(block[7], 1);
    EXPECT_EQ(block[8], uint8_t(c.led));
  }
}

}  // namespace
