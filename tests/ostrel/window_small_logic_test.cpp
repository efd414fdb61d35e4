// The small settings windows' rules without widgets: the video window's option table, its read
// with repairs and its write; the night-mode values, layouts and bytes; the new-password checks.
#include <gtest/gtest.h>

#include <QString>

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "settings/window/change_new_password.h"
#include "settings/window/night_mode_window_logic.h"
#include "settings/window/video_settings_window_logic.h"

namespace ostrel::settings::window {
namespace {

using ostrel::ui::localized;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// ---------------------------------------------------------------------------------------------
// The option table

TEST(WindowSmallComboTable, FourteenBoxesEachWithItsOwnSelection) {
  // The table holds exactly fourteen rows, and row i carries tag i + 1. VideoComboRowOf must hand
  // back the address of the table's own entry, so a row looked up by tag and a row walked by index
  // are the same object.
  ASSERT_EQ(kVideoComboRows.size(), 14u);
  VideoSelections sel;
  for (size_t i = 0; i < kVideoComboRows.size(); ++i) {
    const VideoComboRow &row = kVideoComboRows[i];
    EXPECT_EQ(row.tag, static_cast<int>(i) + 1);
    EXPECT_EQ(VideoComboRowOf(row.tag), &row);
    // Writing through a row's member changes that selection and no other.
    VideoSelections before = sel;
    // selection is a pointer to a member of VideoSelections. Writing 100 + tag and then checking
    // that every other row still reads its old value shows that no two rows point at the same
    // member. sel keeps each earlier write, so every step compares against the state left by the
    // rows before it.
    sel.*row.selection = 100 + row.tag;
    EXPECT_NE(before, sel);
    for (const VideoComboRow &other : kVideoComboRows) {
      if (other.tag != row.tag) {
        EXPECT_EQ(sel.*other.selection, before.*other.selection) << other.tag;
      }
    }
  }
  // Tags run 1 to 14, so the neighbours on either side, 0 and 15, find no row.
  EXPECT_EQ(VideoComboRowOf(0), nullptr);
  EXPECT_EQ(VideoComboRowOf(15), nullptr);
}

// Under a default context, each tag gets its label key, its member pointer, its row count and its
// first and last texts.
TEST(WindowSmallComboTable, TagsLabelsAndRows) {
  struct Case {
    int tag;
    const char *label;
    int32_t VideoSelections::*member;
    int rows;
    const char *first;
    const char *last;
  };
  using S = VideoSelections;
  // The ten-step lists (brightness, sharpness) run from 10 down to 1, and motion on the old scale
  // runs from 1(High) to 10(Low) in three rows.
  const Case cases[] = {
      {1, "bandwidth", &S::BandwidthSelected_Video, 8, "64 Kbps", "1.5 Mbps"},
      {2, "resolution", &S::ResolutionSelected_Video, 3, "160x120(Q2VGA)", "640x480(VGA)"},
      {3, "frame rate", &S::FrameRateSelected_Video, 10, "1 fps", "30 fps"},
      {4, "preference", &S::PreferenceSelected_Video, 4, "video motion", "best quality"},
      {5, "video color", &S::ColorSelected_Video, 2, "colored", "black & white"},
      {6, "brightness", &S::BrightnessSelected_Video, 10, "10(Bright)", "1(Dark)"},
      {7, "sharpness", &S::SharpnessSelected_Video, 10, "10(Sharp)", "1(Less)"},
      {8, "low light sensitivity", &S::LowLightSelected_Video, 3, "very high", "normal"},
      {9, "place", &S::PlaceSelected_Video, 3, "outdoor", "indoor + sunlight"},
      {10, "light frequency", &S::FrequencySelected_Video, 2, "60 Hz", "50 Hz"},
      {11, "microphone", &S::MicrophoneEnabled_Video, 2, "disabled", "enabled"},
      {12, "video flip", &S::VideoFlipEnabled_Video, 2, "normal", "flip"},
      {13, "status LED control", &S::LEDControlSelected_Video, 3, "normal", "turn off after network connected"},
      {14, "motion detection sensitivity", &S::MotionSelected_Video, 3, "1(High)", "10(Low)"},
  };
  const VideoListContext ctx;  // model 0, no standard, old motion scale
  for (const Case &c : cases) {
    const VideoComboRow *row = VideoComboRowOf(c.tag);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->labelKey, c.label);
    EXPECT_EQ(row->selection, c.member) << c.tag;
    // list builds its rows from the context, so the same row can give different lists for
    // different cameras.
    const QStringList rows = row->list(ctx);
    ASSERT_EQ(rows.size(), c.rows) << c.tag;
    // Lists shown as is keep their texts; the others are looked up.
    const bool asIs = c.tag <= 3 || c.tag == 10;
    // Tags 1, 2, 3 and 10 (bandwidth, resolution, frame rate, light frequency) compare against the
    // raw UTF-8 text. Every other row's texts go through localized.
    EXPECT_EQ(rows.first(), asIs ? QString::fromUtf8(c.first) : localized(c.first)) << c.tag;
    EXPECT_EQ(rows.last(), asIs ? QString::fromUtf8(c.last) : localized(c.last)) << c.tag;
  }
  // The middle of the ten-step lists is a looked-up word, the other steps plain digits.
  EXPECT_EQ(VideoComboRowOf(6)->list(ctx)[5], localized("5(Medium)"));
  // Row i of brightness is 10 - i: index 5 is 5, shown as the localized "5(Medium)", and index 1
  // is the plain "9".
  EXPECT_EQ(VideoComboRowOf(6)->list(ctx)[1], QStringLiteral("9"));
}

// Resolution depends on the video standard and then the model, and the bandwidth row count depends
// on the model.
TEST(WindowSmallComboTable, ListVariantsByStandardAndModel) {
  struct Case {
    uint32_t model;
    uint8_t standard;
    QStringList resolution;
    int bandwidthRows;
  };
  // Standard 1 gives the 176x120/352x240/720x480 sizes and standard 2 the 176x144/352x288/720x576
  // sizes. On standard 0, model 22 still has Q2VGA, models 23 and 110 drop it, and model 111 adds
  // 1024x768 and 1280x800. Standard 3 on model 111 lists the same as standard 0. Model 111 has ten
  // bandwidth rows; models 5, 22, 23 and 110 have eight.
  const Case cases[] = {
      {111, 1, {"176x120", "352x240", "720x480"}, 10},
      {5, 2, {"176x144", "352x288", "720x576"}, 8},
      {22, 0, {"160x120(Q2VGA)", "320x240(QVGA)", "640x480(VGA)"}, 8},
      {23, 0, {"320x240(QVGA)", "640x480(VGA)"}, 8},
      {110, 0, {"320x240(QVGA)", "640x480(VGA)"}, 8},
      {111, 0, {"320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800"}, 10},
      {111, 3, {"320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800"}, 10},
  };
  for (const Case &c : cases) {
    VideoListContext ctx;
    ctx.modelID = c.model;
    ctx.standard = c.standard;
    EXPECT_EQ(VideoComboRowOf(2)->list(ctx), c.resolution) << c.model << "/" << int(c.standard);
    EXPECT_EQ(VideoComboRowOf(1)->list(ctx).size(), c.bandwidthRows) << c.model;
  }
  // The camera's motion value picks the scale. 134 sits on the ten-step scale, and 2 keeps the old
  // three-row list.
  VideoListContext ctx;
  ctx.motion = 134;
  EXPECT_EQ(VideoComboRowOf(14)->list(ctx).size(), 10);
  ctx.motion = 2;
  EXPECT_EQ(VideoComboRowOf(14)->list(ctx).size(), 3);
}

// ---------------------------------------------------------------------------------------------
// The read

VideoSettingsCopy Typical() {
  // Every field not set here keeps its default, including the record's model (0) and every
  // *_present flag, so the optional controls start unreported.
  VideoSettingsCopy c;
  c.frame_rate = 15;
  c.bandwidth = 3;
  c.width = 640;
  c.height = 480;
  c.microphone = 2;
  c.place = 1;
  c.frequency = 1;
  c.led_mode = 1;
  c.brightness = 6;
  c.motion = 1;
  c.osd = 1;
  c.colour = 1;
  return c;
}

// Read on model 5: 15 fps is row 6 of 1,2,3,4,5,10,15,20,25,30. Brightness 6 is row 4, since the
// row is 10 - value. Microphone 2 is row 1. 640x480 is row 2 after Q2VGA and QVGA.
TEST(WindowSmallLoadInfo, TypicalRecordSelectsItsRowsAndStaysUnchanged) {
  VideoSettingsCopy c = Typical();
  const VideoSettingsCopy before = c;
  const VideoLoad l = LoadVideoInfo(c, 5);
  // LoadVideoInfo must not repair the record it reads. The copy taken before the call must still
  // match.
  EXPECT_EQ(c, before);
  EXPECT_EQ(l.sel.BandwidthSelected_Video, 3);
  EXPECT_EQ(l.sel.ResolutionSelected_Video, 2);
  EXPECT_FALSE(l.ctx.extraResolution.has_value());
  EXPECT_EQ(l.sel.FrameRateSelected_Video, 6);
  EXPECT_EQ(l.sel.MicrophoneEnabled_Video, 1);
  EXPECT_EQ(l.sel.ColorSelected_Video, 1);
  EXPECT_EQ(l.sel.BrightnessSelected_Video, 4);
  EXPECT_EQ(l.sel.PlaceSelected_Video, 1);
  EXPECT_EQ(l.sel.FrequencySelected_Video, 1);
  EXPECT_EQ(l.sel.LEDControlSelected_Video, 1);
  EXPECT_EQ(l.sel.MotionSelected_Video, 1);
  EXPECT_TRUE(l.sel.isOSDEnabled);
  EXPECT_FALSE(l.sel.isAutoEnabled);
  EXPECT_FALSE(l.sel.isMotorControlSupported);  // the record's model 0 has no pan and tilt
}

// set changes a fresh Typical record, and model is the second argument of LoadVideoInfo. check
// gets both the load and the record after it, so each case can also show that the record kept its
// odd value.
TEST(WindowSmallLoadInfo, RulesAndValuesOffTheLists) {
  struct Case {
    const char *name;
    std::function<void(VideoSettingsCopy &)> set;
    uint32_t model;
    std::function<void(const VideoLoad &, const VideoSettingsCopy &)> check;
  };
  const Case cases[] = {
      {"frame rate 25 is row 8", [](auto &c) { c.frame_rate = 25; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.FrameRateSelected_Video, 8); }},
      {"frame rate 0 has a row of its own and stays", [](auto &c) { c.frame_rate = 0; }, 5,
       [](auto &l, auto &c) {
         // The frame-rate list has rows 0 to 9, so a value found on none of them gets row 10, one
         // past the end. The record keeps 0.
         EXPECT_EQ(l.sel.FrameRateSelected_Video, 10);
         EXPECT_EQ(c.frame_rate, 0);
       }},
      {"bandwidth 10 is a row of its own", [](auto &c) { c.bandwidth = 10; }, 5,
       [](auto &l, auto &c) {
         EXPECT_EQ(l.sel.BandwidthSelected_Video, 8);
         EXPECT_EQ(c.bandwidth, 10);
       }},
      {"bandwidth 9 on an eight-row list shows as itself", [](auto &c) { c.bandwidth = 9; }, 5,
       [](auto &l, auto &c) {
         EXPECT_EQ(l.sel.BandwidthSelected_Video, 8);
         // ComboRowsOf is the row's list plus any row added by the read. Bandwidth 9 on model 5's
         // eight rows becomes row 8, labelled "3072 Kbps".
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(1), l.ctx).value(8), QStringLiteral("3072 Kbps"));
         EXPECT_EQ(c.bandwidth, 9);
       }},
      {"1000 kbit/s shows as itself", [](auto &c) { c.bandwidth = 1, c.bandwidth_kbps = 1000; }, 111,
       [](auto &l, auto &) {
         // Model 111 has ten bandwidth rows, so the off-list rate lands at row 10. A bandwidth of
         // 1 with bandwidth_kbps of 1000 shows the kbit/s figure.
         EXPECT_EQ(l.sel.BandwidthSelected_Video, 10);
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(1), l.ctx).value(10), QStringLiteral("1000 Kbps"));
       }},
      {"flip 3 is the flip row, not a number of its own", [](auto &c) { c.flip_present = 1, c.flip = 3; }, 5,
       [](auto &l, auto &c) {
         // Any flip other than 0 selects the "flip" row. The list stays two rows, and the record
         // keeps 3.
         EXPECT_EQ(l.sel.VideoFlipEnabled_Video, 1);
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(12), l.ctx), (QStringList{localized("normal"), localized("flip")}));
         EXPECT_EQ(c.flip, 3);
       }},
      {"flip 0 is the normal row", [](auto &c) { c.flip_present = 1, c.flip = 0; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.VideoFlipEnabled_Video, 0); }},
      {"17 fps shows as itself", [](auto &c) { c.frame_rate = 17; }, 5,
       [](auto &l, auto &) {
         // Off-list frame rates are shown with an " fps" suffix.
         EXPECT_EQ(l.sel.FrameRateSelected_Video, 10);
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(3), l.ctx).value(10), QStringLiteral("17 fps"));
       }},
      {"bandwidth 9 on a ten-row list is row 9", [](auto &c) { c.bandwidth = 9; }, 111,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.BandwidthSelected_Video, 9); }},
      {"320x240 below model 23 is row 1", [](auto &c) { c.width = 320, c.height = 240; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.ResolutionSelected_Video, 1); }},
      {"320x240 from model 23 is row 0", [](auto &c) { c.width = 320, c.height = 240; }, 23,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.ResolutionSelected_Video, 0); }},
      {"800x600 becomes a row of its own", [](auto &c) { c.width = 800, c.height = 600; }, 5,
       [](auto &l, auto &c) {
         // 800x600 is not among model 5's three sizes. The read stores it as ctx.extraResolution,
         // which makes the list four rows long with the new size as row 3.
         EXPECT_EQ(l.sel.ResolutionSelected_Video, 3);
         ASSERT_TRUE(l.ctx.extraResolution.has_value());
         EXPECT_EQ(l.ctx.extraResolution->text, QStringLiteral("800x600"));
         EXPECT_EQ(VideoComboRowOf(2)->list(l.ctx).size(), 4);
         EXPECT_EQ(c.width, 800);
         EXPECT_EQ(c.height, 600);
       }},
      {"model 201 at 1280x720 keeps its size", [](auto &c) { c.width = 1280, c.height = 720; }, 201,
       [](auto &l, auto &) {
         // On model 201 the read's size ends the list, at row 4.
         EXPECT_EQ(l.sel.ResolutionSelected_Video, 4);
         EXPECT_EQ(VideoComboRowOf(2)->list(l.ctx).last(), QStringLiteral("1280x720"));
       }},
      {"NTSC camera at 352x240 is row 1", [](auto &c) { c.standard = 1, c.width = 352, c.height = 240; }, 111,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.ResolutionSelected_Video, 1); }},
      {"colour not read on model 7", [](auto &c) { c.colour = 1; }, 7,
       [](auto &l, auto &c) {
         // On models 7, 10 and 12 the colour box gets kNoRow whatever the record holds, and the
         // record keeps its value.
         EXPECT_EQ(l.sel.ColorSelected_Video, kNoRow);
         EXPECT_EQ(c.colour, 1);
       }},
      {"colour not read on model 10", [](auto &c) { c.colour = 5; }, 10,
       [](auto &l, auto &c) {
         EXPECT_EQ(l.sel.ColorSelected_Video, kNoRow);
         EXPECT_EQ(c.colour, 5);
       }},
      {"colour not read on model 12", [](auto &c) { c.colour = 1; }, 12,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.ColorSelected_Video, kNoRow); }},
      {"colour 7 is a row of its own elsewhere", [](auto &c) { c.colour = 7; }, 5,
       [](auto &l, auto &c) {
         // The colour list has two rows, so 7 becomes row 2, shown as the bare number.
         EXPECT_EQ(l.sel.ColorSelected_Video, 2);
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(5), l.ctx).value(2), QStringLiteral("7"));
         EXPECT_EQ(c.colour, 7);
       }},
      {"brightness 11 is a row of its own", [](auto &c) { c.brightness = 11; }, 5,
       [](auto &l, auto &c) {
         // Brightness 11 would be row -1 by 10 - value, so it goes to the extra row 10.
         EXPECT_EQ(l.sel.BrightnessSelected_Video, 10);
         EXPECT_EQ(c.brightness, 11);
       }},
      {"sharpness not present is not read", [](auto &c) { c.sharpness_present = 0, c.sharpness = 4; }, 5,
       [](auto &l, auto &c) {
         // With sharpness_present 0 the value is ignored, even though 4 would map to a row.
         EXPECT_EQ(l.sel.SharpnessSelected_Video, kNoRow);
         EXPECT_EQ(c.sharpness, 4);
       }},
      {"sharpness 3 present is row 7", [](auto &c) { c.sharpness_present = 1, c.sharpness = 3; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.SharpnessSelected_Video, 7); }},
      {"sharpness 0 is a row of its own and the camera keeps its control",
       [](auto &c) { c.sharpness_present = 1, c.sharpness = 0; }, 5,
       [](auto &l, auto &c) {
         // Sharpness 0 also falls outside 1..10 and takes row 10, and the read leaves
         // sharpness_present at 1.
         EXPECT_EQ(l.sel.SharpnessSelected_Video, 10);
         EXPECT_EQ(c.sharpness_present, 1);
       }},
      {"low light 2 is very high", [](auto &c) { c.low_light_present = 1, c.low_light = 2; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.LowLightSelected_Video, 0); }},
      {"low light 0 is high", [](auto &c) { c.low_light_present = 1, c.low_light = 0; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.LowLightSelected_Video, 1); }},
      {"place 3 is a row of its own, the frequency stays", [](auto &c) { c.place = 3, c.frequency = 1; }, 5,
       [](auto &l, auto &c) {
         // An off-list place takes row 3 and does not disturb the frequency row.
         EXPECT_EQ(l.sel.PlaceSelected_Video, 3);
         EXPECT_EQ(l.sel.FrequencySelected_Video, 1);
         EXPECT_EQ(c.place, 3);
         EXPECT_EQ(c.frequency, 1);
       }},
      {"preference kind 2 value 3", [](auto &c) { c.preference_present = 2, c.preference = 3; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.PreferenceSelected_Video, 3); }},
      {"preference kind 1 value 1", [](auto &c) { c.preference_present = 1, c.preference = 1; }, 5,
       [](auto &l, auto &) { EXPECT_EQ(l.sel.PreferenceSelected_Video, 1); }},
      {"status LED 3 is a row of its own and stays", [](auto &c) { c.led_mode = 3; }, 5,
       [](auto &l, auto &c) {
         EXPECT_EQ(l.sel.LEDControlSelected_Video, 3);
         EXPECT_EQ(c.led_mode, 3);
       }},
      {"motion 128 is a row of its own", [](auto &c) { c.motion = 128; }, 5,
       [](auto &l, auto &c) {
         // On the ten-step scale a row is value - 129, so 134 is row 5 ("6") and 139 would be row
         // 10 (shown "11"). 128 fits no row and also lands at row 10. Either way the list stays
         // ten rows long.
         EXPECT_EQ(l.sel.MotionSelected_Video, 10);
         EXPECT_EQ(c.motion, 128);
         EXPECT_EQ(VideoComboRowOf(14)->list(l.ctx).size(), 10);
       }},
      {"motion 139 is a row of its own", [](auto &c) { c.motion = 139; }, 5,
       [](auto &l, auto &c) {
         EXPECT_EQ(l.sel.MotionSelected_Video, 10);
         EXPECT_EQ(ComboRowsOf(*VideoComboRowOf(14), l.ctx).value(10), QStringLiteral("11"));
         EXPECT_EQ(c.motion, 139);
       }},
      {"motion 134 is 6 of ten", [](auto &c) { c.motion = 134; }, 5,
       [](auto &l, auto &) {
         EXPECT_EQ(l.sel.MotionSelected_Video, 5);
         EXPECT_EQ(VideoComboRowOf(14)->list(l.ctx)[5], QStringLiteral("6"));
       }},
      {"motion 3 is a row of its own on the old scale", [](auto &c) { c.motion = 3; }, 5,
       [](auto &l, auto &c) {
         // On the old scale the row equals the value for 0 to 2, so 3 is an extra row and the list
         // stays at three.
         EXPECT_EQ(l.sel.MotionSelected_Video, 3);
         EXPECT_EQ(c.motion, 3);
         EXPECT_EQ(VideoComboRowOf(14)->list(l.ctx).size(), 3);
       }},
      {"motion 1 is the middle of three", [](auto &c) { c.motion = 1; }, 5,
       [](auto &l, auto &) {
         // Old-scale motion 1 selects the row whose text is the localized "5(Medium)".
         EXPECT_EQ(VideoComboRowOf(14)->list(l.ctx)[l.sel.MotionSelected_Video], localized("5(Medium)"));
       }},
      {"pan/tilt by the record's model, enabled only when reported",
       [](auto &c) { c.model = 5, c.remote_motor_control = 1, c.pan_tilt_reported = 1; }, 0,
       [](auto &l, auto &) {
         // Here the model argument is 0 but the record says 5, and support still shows, so
         // pan/tilt follows the record's own model. The box is on only when pan_tilt_reported is
         // set.
         EXPECT_TRUE(l.sel.isMotorControlSupported);
         EXPECT_TRUE(l.sel.isMotorControlEnabled);
       }},
      {"pan/tilt not reported", [](auto &c) { c.model = 5, c.remote_motor_control = 1, c.pan_tilt_reported = 0; }, 0,
       [](auto &l, auto &) { EXPECT_FALSE(l.sel.isMotorControlEnabled); }},
      {"no camera record reads as model 0", [](auto &c) { c.width = 160, c.height = 120; }, 0,
       [](auto &l, auto &) {
         // A record with model 0 still maps 160x120 to row 0 and gets the eight-row bandwidth
         // list.
         EXPECT_EQ(l.sel.ResolutionSelected_Video, 0);
         EXPECT_EQ(VideoComboRowOf(1)->list(l.ctx).size(), 8);
       }},
  };
  // A fresh Typical per case keeps one case's changes out of the next.
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.name);
    VideoSettingsCopy c = Typical();
    tc.set(c);
    const VideoLoad l = LoadVideoInfo(c, tc.model);
    tc.check(l, c);
  }
}

// An unchanged window writes back what it read, values off the lists included.
TEST(WindowSmallLoadInfo, UnchangedWriteKeepsWhatWasRead) {
  // Each variant carries values off the lists or unreported controls. A load followed by an
  // untouched write must give back the record exactly, on both model 5 and model 201.
  const std::function<void(VideoSettingsCopy &)> variants[] = {
      [](auto &) {},
      [](auto &c) { c.width = 800, c.height = 600; },
      [](auto &c) { c.width = 1280, c.height = 720, c.bandwidth = 9; },
      [](auto &c) { c.frame_rate = 0, c.led_mode = 7, c.bandwidth = 8; },
      [](auto &c) { c.motion = 136, c.preference_present = 2, c.preference = 2; },
      [](auto &c) { c.flip_present = 1, c.flip = 1, c.low_light_present = 1, c.low_light = 1; },
      [](auto &c) { c.bandwidth = 1, c.bandwidth_kbps = 1000, c.frame_rate = 17, c.colour = 4, c.brightness = 0; },
      [](auto &c) { c.place = 5, c.frequency = 3, c.motion = 128, c.osd = 2, c.microphone = 0, c.auto_mode = 3; },
      [](auto &c) { c.sharpness_present = 1, c.sharpness = 0, c.low_light_present = 1, c.low_light = 4; },
      [](auto &c) { c.flip_present = 1, c.flip = 3, c.preference_present = 1, c.preference = 2; },
  };
  for (size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(i);
    for (uint32_t model : {5u, 201u}) {
      VideoSettingsCopy c = Typical();
      variants[i](c);
      VideoLoad l = LoadVideoInfo(c, model);
      const VideoSettingsCopy read = c;
      // ApplyVideoSelections writes into c in place, using the context so that extra rows map back
      // to the values they came from.
      ApplyVideoSelections(l.sel, l.ctx, c);
      EXPECT_EQ(c, read) << "model " << model;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The write

TEST(WindowSmallWrite, RowsBecomeCameraValues) {
  // Marking low light and sharpness present makes the write reach those fields. The one load is
  // reused while the selections below change.
  VideoSettingsCopy c = Typical();
  c.low_light_present = 1;
  c.sharpness_present = 1;
  c.sharpness = 5;
  VideoLoad l = LoadVideoInfo(c, 5);
  struct FrameCase {
    int row, fps;
  };
  // The write is the inverse of the read: rows 0 to 4 are 1 to 5 fps, and from row 5 on the rate
  // goes up in steps of five (5 → 10, 7 → 20, 9 → 30).
  for (const FrameCase f : {FrameCase{0, 1}, FrameCase{4, 5}, FrameCase{5, 10}, FrameCase{7, 20}, FrameCase{9, 30}}) {
    l.sel.FrameRateSelected_Video = f.row;
    ApplyVideoSelections(l.sel, l.ctx, c);
    EXPECT_EQ(c.frame_rate, f.fps) << f.row;
  }
  struct LowCase {
    int row, stored;
  };
  // Low-light rows go back to the camera's order: very high is 2, high is 0 and normal is 1.
  for (const LowCase lc : {LowCase{0, 2}, LowCase{1, 0}, LowCase{2, 1}}) {
    l.sel.LowLightSelected_Video = lc.row;
    ApplyVideoSelections(l.sel, l.ctx, c);
    EXPECT_EQ(c.low_light, lc.stored) << lc.row;
  }
  l.sel.BrightnessSelected_Video = 9;
  l.sel.SharpnessSelected_Video = 2;
  l.sel.MicrophoneEnabled_Video = 0;
  l.sel.ResolutionSelected_Video = 0;
  l.sel.isAutoEnabled = true;
  ApplyVideoSelections(l.sel, l.ctx, c);
  // Brightness row 9 writes 10 - 9 = 1, sharpness row 2 writes 8, and microphone row 0 writes 1
  // (row + 1, as the read took 2 to row 1). Resolution row 0 on model 5 is 160x120, and the auto
  // box writes auto_mode 1.
  EXPECT_EQ(c.brightness, 1);
  EXPECT_EQ(c.sharpness, 8);
  EXPECT_EQ(c.microphone, 1);
  EXPECT_EQ(c.width, 160);
  EXPECT_EQ(c.height, 120);
  EXPECT_EQ(c.auto_mode, 1);
}

// The flip box writes a row only when the user left the camera's: a flip of 3 shown as "flip"
// goes back as 3, "normal" writes 0, and a camera that did not report a flip never gets one.
TEST(WindowSmallWrite, FlipWritesTheRowOnlyWhenTheUserChangedIt) {
  // present and read go into the record before the load, chosen is the sequence of rows the user
  // picked, and written is the flip expected after the write.
  struct Case {
    uint8_t present, read;
    std::vector<int> chosen;  // the rows the user picked, in order
    uint8_t written;
  };
  // Picking normal then flip again ends on the row the load chose, so 3 goes back. A 7 read as
  // flip and left alone writes 7. With present 0, even a pick of normal leaves the camera's 3.
  const Case cases[] = {
      {1, 3, {}, 3},     {1, 3, {0}, 0}, {1, 3, {0, 1}, 3}, {1, 0, {1}, 1},
      {1, 0, {}, 0},     {1, 1, {0}, 0}, {1, 7, {1}, 7},    {0, 3, {0}, 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << "read " << int(k.read) << ", present " << int(k.present) << ", "
                                      << k.chosen.size() << " picks");
    VideoSettingsCopy c = Typical();
    c.flip_present = k.present;
    c.flip = k.read;
    VideoLoad l = LoadVideoInfo(c, 5);
    // Only the last pick survives in the selection, so the write can only compare the final row
    // with the one the load chose.
    for (int row : k.chosen) l.sel.VideoFlipEnabled_Video = row;
    ApplyVideoSelections(l.sel, l.ctx, c);
    EXPECT_EQ(c.flip, k.written);
  }
}

// A camera on the ten-step scale gets row 9 back as 129 + 9 = 138. After a reload of a record with
// motion 0, the old scale writes row 2 as 2.
TEST(WindowSmallWrite, MotionKeepsTheScaleTheCameraUses) {
  VideoSettingsCopy c = Typical();
  c.motion = 134;
  VideoLoad l = LoadVideoInfo(c, 5);
  l.sel.MotionSelected_Video = 9;
  ApplyVideoSelections(l.sel, l.ctx, c);
  EXPECT_EQ(c.motion, 138);
  c.motion = 0;
  l = LoadVideoInfo(c, 5);
  l.sel.MotionSelected_Video = 2;
  ApplyVideoSelections(l.sel, l.ctx, c);
  EXPECT_EQ(c.motion, 2);
}

TEST(WindowSmallWrite, PanTiltWrittenOnlyWhenReported) {
  VideoSettingsCopy c = Typical();
  // pan_tilt_reported keeps its default here, so the first write must leave the motor byte alone.
  c.model = 5;
  c.remote_motor_control = 1;
  VideoLoad l = LoadVideoInfo(c, 5);
  l.sel.isMotorControlEnabled = false;
  ApplyVideoSelections(l.sel, l.ctx, c);
  EXPECT_EQ(c.remote_motor_control, 1);  // not reported: the camera's byte stays
  c.pan_tilt_reported = 1;
  // The same selections, now reported, write the box's off state as 0.
  ApplyVideoSelections(l.sel, l.ctx, c);
  EXPECT_EQ(c.remote_motor_control, 0);
}

// writeInto stores sizes high byte first. 640 is 0x0280 and 480 is 0x01E0, and fromRecord reads
// them back the same way.
TEST(WindowSmallWrite, RecordRoundTripKeepsBigEndianSizes) {
  link::IPC_CHANNEL_SETTINGS_T rec;
  rec.clear();
  VideoSettingsCopy c = Typical();
  c.width = 640;
  c.height = 480;
  c.writeInto(rec);
  EXPECT_EQ(rec.width_be[0], 0x02);
  EXPECT_EQ(rec.width_be[1], 0x80);
  EXPECT_EQ(rec.height_be[0], 0x01);
  EXPECT_EQ(rec.height_be[1], 0xE0);
  const VideoSettingsCopy back = VideoSettingsCopy::fromRecord(rec);
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.frame_rate, c.frame_rate);
  EXPECT_EQ(back.motion, c.motion);
}

// Zero and positive codes count as success, -36 is the admin refusal, and any other negative code
// is a failure.
TEST(WindowSmallWrite, ResultTexts) {
  EXPECT_STREQ(VideoResultKey(1), "update settings success");
  EXPECT_STREQ(VideoResultKey(0), "update settings success");
  EXPECT_STREQ(VideoResultKey(-36), "admin username or password is invalid");
  EXPECT_STREQ(VideoResultKey(-1), "update settings failed");
  EXPECT_STREQ(VideoResultKey(-2), "update settings failed");
}

// ---------------------------------------------------------------------------------------------
// Night mode

QVariantMap NightReply(int mode, int startH, int startM, int stopH, int stopM, int manual, int current, int supported,
                       int number) {
  // The keys are the ones LoadNightModeInfo reads. Every value is an int, as the _i suffix of the
  // keys implies.
  return {{"irMode_i", mode},          {"irScheduleStartHour_i", startH}, {"irScheduleStartMin_i", startM},
          {"irScheduleStopHour_i", stopH}, {"irScheduleStopMin_i", stopM},   {"irManualIrOn_i", manual},
          {"irCurrentState_i", current}, {"irNumbersSupported_i", supported}, {"irNumbers_i", number}};
}

TEST(WindowSmallNightMode, KeysToValuesMissingKeysReadZero) {
  // Each key fills one field, and the three flags become booleans. An empty map gives a default
  // NightModeValues, so absent keys read as zero.
  const NightModeValues v = LoadNightModeInfo(NightReply(1, 22, 30, 6, 15, 1, 1, 1, 2));
  EXPECT_EQ(v.LEDControlSelected_Video, 1);
  EXPECT_EQ(v.LEDScheStartHour_Video, 22);
  EXPECT_EQ(v.LEDScheStartMin_Video, 30);
  EXPECT_EQ(v.LEDScheStopHour_Video, 6);
  EXPECT_EQ(v.LEDScheStopMin_Video, 15);
  EXPECT_EQ(v.LEDNumber_Video, 2);
  EXPECT_TRUE(v.isManualIrOn);
  EXPECT_TRUE(v.isCurrentIrOn);
  EXPECT_TRUE(v.isNumbersSupported);
  EXPECT_EQ(LoadNightModeInfo({}), NightModeValues{});
}

// Only modes 0, 1 and 2 apply. For those the combo row equals the mode, and mode 0 shows no label.
// Schedule (1) shows the times and manual (2) shows the manual box. Anything else hides every
// part.
TEST(WindowSmallNightMode, LayoutPerMode) {
  struct Case {
    int mode;
    bool applies;
    const char *label;
    bool labelShown, times, manual;
  };
  const Case cases[] = {
      {0, true, "", false, false, false},
      {1, true, "schedule", true, true, false},
      {2, true, "manual", true, false, true},
      {3, false, "", false, false, false},
      {-1, false, "", false, false, false},
  };
  for (const Case &c : cases) {
    const NightModeLayout l = LayoutForMode(c.mode);
    EXPECT_EQ(l.applies, c.applies) << c.mode;
    EXPECT_EQ(l.modeLabelKey, QString::fromLatin1(c.label)) << c.mode;
    EXPECT_EQ(l.modeLabelShown, c.labelShown) << c.mode;
    EXPECT_EQ(l.timesShown, c.times) << c.mode;
    EXPECT_EQ(l.manualShown, c.manual) << c.mode;
    if (c.applies) {
      EXPECT_EQ(l.modeRow, c.mode);
    }
  }
}

TEST(WindowSmallNightMode, RowsAndRawValues) {
  // A row is the value itself for hours 0 to 23 and minutes 0 to 59, and -1 beyond. The lists are
  // two-digit, zero-padded texts.
  EXPECT_EQ(HourRow(23), 23);
  EXPECT_EQ(HourRow(24), -1);
  EXPECT_EQ(MinuteRow(59), 59);
  EXPECT_EQ(MinuteRow(60), -1);
  EXPECT_EQ(HourList().size(), 24);
  EXPECT_EQ(HourList().first(), QStringLiteral("00"));
  EXPECT_EQ(MinuteList().size(), 60);
  EXPECT_EQ(MinuteList().last(), QStringLiteral("59"));
  EXPECT_EQ(CurrentStateText(true), localized("currentstatus") + ": " + localized("night"));
  EXPECT_EQ(CurrentStateText(false), localized("currentstatus") + ": " + localized("day"));
}

TEST(WindowSmallNightMode, BytesOfTheWriteKeepRawValuesAndByteSix) {
  // Out-of-range values (mode 3, hour 24, minute 61) reach the bytes unchanged. Byte six is the
  // second argument (0x5A here), not a field of the reply.
  NightModeValues v = LoadNightModeInfo(NightReply(3, 24, 5, 6, 61, 1, 0, 0, 3));
  const std::array<uint8_t, 9> b = NightModeBytes(v, 0x5A);
  EXPECT_EQ(b, (std::array<uint8_t, 9>{3, 24, 5, 6, 61, 1, 0x5A, 0, 3}));
  v = LoadNightModeInfo(NightReply(1, 22, 30, 6, 15, 0, 1, 1, 1));
  EXPECT_EQ(NightModeBytes(v, 0), (std::array<uint8_t, 9>{1, 22, 30, 6, 15, 0, 0, 1, 1}));
}

TEST(WindowSmallNightMode, WriteResults) {
  // responseCode 0 is success. Code 1 with failedReason 26 is the admin refusal, whose text is
  // used as is (localize false). Any other reason, and a timeout, gives the generic failure.
  NightModeResult r = NightModeWriteResult({{"msgType_i", 42}, {"responseCode_i", 0}});
  EXPECT_EQ(r.text, QStringLiteral("set night mode settings success"));
  EXPECT_FALSE(r.adminInvalid);
  r = NightModeWriteResult({{"msgType_i", 42}, {"responseCode_i", 1}, {"failedReason_i", 26}});
  EXPECT_EQ(r.text, QStringLiteral("Admin username or password is invalid"));
  EXPECT_FALSE(r.localize);
  EXPECT_TRUE(r.adminInvalid);
  r = NightModeWriteResult({{"msgType_i", 42}, {"responseCode_i", 1}, {"failedReason_i", 3}});
  EXPECT_EQ(r.text, QStringLiteral("update settings failed"));
  EXPECT_FALSE(r.adminInvalid);
  EXPECT_EQ(NightModeTimeout().text, QStringLiteral("update settings failed"));
}

// ---------------------------------------------------------------------------------------------
// New password

TEST(WindowSmallPasswordCheck, ChecksInOrder) {
  // The limit of 19 counts UTF-8 bytes, in which é takes two. Nine é make 18 and pass; ten make 20
  // and are refused.
  const QString e9 = QString(9, QChar(0xE9));
  const QString e10 = QString(10, QChar(0xE9));
  const QString too_long = QStringLiteral("%1 19").arg(localized("maxPasswordLengthIs"));
  struct Case {
    QString password, confirmation;
    std::optional<QString> refusal;
  };
  // Emptiness is checked before the match, so an empty password is refused even when the
  // confirmation differs. Both the match and the refusal of the old name are case sensitive, so
  // "Pelma" is accepted. A comma is allowed.
  const Case cases[] = {
      {"", "", localized("password cannot be empty")},
      {"", "x", localized("password cannot be empty")},
      {"Abc", "abc", localized("password do not match")},
      {"pelma", "pelma", localized("Please change password to something other than") + " pelma"},
      {"Pelma", "Pelma", std::nullopt},
      {QString(19, 'a'), QString(19, 'a'), std::nullopt},
      {QString(20, 'a'), QString(20, 'a'), too_long},
      {e9, e9, std::nullopt},
      {e10, e10, too_long},
      {"a,b", "a,b", std::nullopt},
  };
  // CheckNewPassword returns nullopt for an accepted password, otherwise the refusal text.
  for (const Case &c : cases)
    EXPECT_EQ(CheckNewPassword(c.password, c.confirmation, QStringLiteral("pelma")), c.refusal) << c.password.toStdString();
}

}  // namespace
}  // namespace ostrel::settings::window
