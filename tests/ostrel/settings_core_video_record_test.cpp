// The windows' copy of the video record: the read takes every field either window shows, and the
// write puts back only what a write carries, leaving the shown-only bytes as the camera sent them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "link/settings_blocks.h"
#include "settings/core/video_record.h"

namespace {

using ostrel::link::IPC_CHANNEL_SETTINGS_T;
using ostrel::link::SetBlockText;
using ostrel::settings::VideoRecord;

// A record with a different value in every field the copy knows.
void FillRecord(IPC_CHANNEL_SETTINGS_T &s) {
  // Checks VideoRecord, the copy of IPC_CHANNEL_SETTINGS_T that the windows use. fromRecord reads
  // every field either window shows, and writeInto stores back only the writable ones. FillRecord
  // gives each field a distinct value, so reading a field from the wrong place shows up as a
  // mismatch. The write test changes every field, then expects a re-read to show the new writable
  // values and the camera's originals for model, firmware, users, nas, sd, pan_tilt_reported and
  // standard.
  s.frame_rate = 15;
  s.bandwidth = 7;
  s.setVideoWidth(640);
  s.setVideoHeight(480);
  s.microphone.store(2);
  s.auto_mode = 1;
  s.place = 2;
  s.frequency = 1;
  s.led_mode = 3;
  s.brightness = 4;
  s.motion = 131;
  s.osd = 5;
  s.remote_motor_control = 6;
  s.preference_present = 2;
  s.preference = 8;
  s.flip_present = 9;
  s.flip = 10;
  s.low_light_present = 11;
  s.low_light = 12;
  s.colour = 13;
  s.sharpness = 14;
  s.sharpness_present = 16;
  s.model = 17;
  // The firmware text goes in through SetBlockText, and fromRecord reads it back as firmware.
  SetBlockText(s.var39, "3.07.2");
  // The read maps var98 to users, var99 to nas, var100 to sd, motor_indication_seen to
  // pan_tilt_reported and var38 to standard.
  s.var98 = 18;
  s.var99 = 19;
  s.var100 = 20;
  s.motor_indication_seen = 21;
  s.var38 = 2;
}

TEST(SettingsCoreVideoRecord, ReadTakesEveryShownField) {
  IPC_CHANNEL_SETTINGS_T s;
  FillRecord(s);
  const VideoRecord r = VideoRecord::fromRecord(s);
  EXPECT_EQ(r.frame_rate, 15);
  EXPECT_EQ(r.bandwidth, 7);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
  EXPECT_EQ(r.microphone, 2);
  EXPECT_EQ(r.auto_mode, 1);
  EXPECT_EQ(r.place, 2);
  EXPECT_EQ(r.frequency, 1);
  EXPECT_EQ(r.led_mode, 3);
  EXPECT_EQ(r.brightness, 4);
  EXPECT_EQ(r.motion, 131);
  EXPECT_EQ(r.osd, 5);
  EXPECT_EQ(r.remote_motor_control, 6);
  EXPECT_EQ(r.preference_present, 2);
  EXPECT_EQ(r.preference, 8);
  EXPECT_EQ(r.flip_present, 9);
  EXPECT_EQ(r.flip, 10);
  EXPECT_EQ(r.low_light_present, 11);
  EXPECT_EQ(r.low_light, 12);
  EXPECT_EQ(r.colour, 13);
  EXPECT_EQ(r.sharpness, 14);
  EXPECT_EQ(r.sharpness_present, 16);
  EXPECT_EQ(r.model, 17);
  EXPECT_EQ(r.firmware, QStringLiteral("3.07.2"));
  EXPECT_EQ(r.users, 18);
  EXPECT_EQ(r.nas, 19);
  EXPECT_EQ(r.sd, 20);
  EXPECT_EQ(r.pan_tilt_reported, 21);
  EXPECT_EQ(r.standard, 2);
}

TEST(SettingsCoreVideoRecord, FirmwareTextStopsAtItsFieldEvenWithoutTerminator) {
  IPC_CHANNEL_SETTINGS_T s;
  // The field is filled with no terminating zero, yet the read yields just the field's 16
  // characters.
  std::fill(std::begin(s.var39), std::end(s.var39), 'A');
  EXPECT_EQ(VideoRecord::fromRecord(s).firmware.size(), 16);
}

TEST(SettingsCoreVideoRecord, WriteCarriesTheWritableFieldsAndKeepsTheShownOnes) {
  IPC_CHANNEL_SETTINGS_T camera;
  FillRecord(camera);
  const VideoRecord asRead = VideoRecord::fromRecord(camera);

  // Every field changed, the shown-only ones included: only the writable ones may land.
  VideoRecord w;
  w.frame_rate = 30;
  w.bandwidth = 9;
  w.width = 1280;
  w.height = 800;
  w.microphone = 1;
  w.auto_mode = 0;
  w.place = 1;
  w.frequency = 0;
  w.led_mode = 1;
  w.brightness = 9;
  w.motion = 2;
  w.osd = 0;
  w.remote_motor_control = 0;
  w.preference_present = 1;
  w.preference = 1;
  w.flip_present = 1;
  w.flip = 0;
  w.low_light_present = 1;
  w.low_light = 2;
  w.colour = 1;
  w.sharpness = 3;
  w.sharpness_present = 1;
  w.model = 99;
  w.firmware = QStringLiteral("9.9");
  w.users = 1;
  w.nas = 1;
  w.sd = 1;
  w.pan_tilt_reported = 0;
  w.standard = 1;
  w.writeInto(camera);

  // Expected is everything written, with the shown-only fields reset to what the camera held
  // before the write.
  VideoRecord expected = w;
  expected.model = asRead.model;
  expected.firmware = asRead.firmware;
  expected.users = asRead.users;
  expected.nas = asRead.nas;
  expected.sd = asRead.sd;
  expected.pan_tilt_reported = asRead.pan_tilt_reported;
  expected.standard = asRead.standard;
  EXPECT_EQ(VideoRecord::fromRecord(camera), expected);
  // The width is stored big-endian: 1280 is 0x0500, high byte first.
  EXPECT_EQ(camera.width_be[0], 0x05);
  EXPECT_EQ(camera.width_be[1], 0x00);
}

}  // namespace
