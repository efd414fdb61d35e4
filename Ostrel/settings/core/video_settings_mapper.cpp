/*
 * Translates between the camera's settings record and the rows of the video and night-mode boxes.
 * load() turns each camera value into a row, or kNoRow when no row stands for it. showOwnValues()
 * then appends a row showing the raw value to each list that lacks one. store() writes a value
 * back only when its selection is a row of the model's list, and otherwise keeps the byte as read;
 * a check box is written only when it changed. NightModeMapper does the same for the night-mode
 * reply and its nine-byte write.
 */
#include "settings/core/video_settings_mapper.h"

#include "settings/core/value_tables.h"

namespace ostrel::settings {

namespace {

bool isRow(int row, qsizetype count) { return row >= 0 && row < count; }

// The value itself is the row when it lies in 0..count-1: rowIn(2, 3) is 2, and rowIn(3, 3) is
// kNoRow.
int rowIn(int value, int count) { return value >= 0 && value < count ? value : kNoRow; }

// A negative row writes the value as it was read.
uint8_t rowOr(int row, uint8_t stored) { return row >= 0 ? static_cast<uint8_t>(row) : stored; }

// A check box writes its state only when the user changed it: a camera value the box reads as on
// or off (a 3 for "on", say) goes back as it came.
uint8_t boxOr(bool box, bool asRead, uint8_t stored, uint8_t on, uint8_t off) {
  return box == asRead ? stored : box ? on : off;
}

// Bit 7 of motion marks the ten-step scale, whose values are 129..138. Without that bit, the value
// is a row of the three-step scale.
bool motionNewScale(const link::IPC_CHANNEL_SETTINGS_T &r) { return (r.motion & 0x80) != 0; }
int motionRows(const link::IPC_CHANNEL_SETTINGS_T &r) { return motionNewScale(r) ? 10 : 3; }
int preferenceRows(const link::IPC_CHANNEL_SETTINGS_T &r) {
  return r.preference_present == 2 ? 4 : r.preference_present == 1 ? 2 : 0;
}
// For models 7, 10 and 12, the colour selection and its list are left untouched.
bool colourRead(const link::IPC_CHANNEL_SETTINGS_T &r) { return r.model != 7 && r.model != 10 && r.model != 12; }

// Low light: rows "very high", "high", "normal" are the camera's 2, 0, 1.
int lowLightRow(uint8_t v) { return v == 2 ? 0 : v == 0 ? 1 : v == 1 ? 2 : kNoRow; }

}  // namespace

int VideoSettingsMapper::resolutionRow(uint16_t w, uint16_t h, uint32_t modelID) {
  const QStringList list = resolutionList(modelID);
  for (qsizetype i = 0; i < list.size(); ++i)
    if (sizeOfResolutionText(list[i]) == VideoSize{w, h}) return static_cast<int>(i);
  // A size no row's text stands for selects none: an unchanged write then keeps the camera's
  // own size instead of sending a neighbour's.
  return kNoRow;
}

int VideoSettingsMapper::frameRateRow(uint8_t fps) {
  for (size_t i = 0; i < kFrameRates.size(); ++i)
    if (kFrameRates[i] == fps) return static_cast<int>(i);
  return kNoRow;
}

void VideoSettingsMapper::load(const link::IPC_CHANNEL_SETTINGS_T &r, uint32_t modelID, VideoSelections &s) {
  s.bandwidth = bandwidthRow(r.bandwidth, r.bandwidth_kbps, bandwidthList(modelID).size());
  s.autoMode = r.auto_mode != 0;
  s.resolution = resolutionRow(r.videoWidth(), r.videoHeight(), modelID);
  s.frameRate = frameRateRow(r.frame_rate);
  s.microphone = r.microphone.load() == 2;
  if (colourRead(r)) s.colour = rowIn(r.colour, 2);
  // The scale lists 10 first, so brightness 7 gives row 3. A value of 0 or above 10 gives no row.
  s.brightness = r.brightness >= 1 && r.brightness <= 10 ? 10 - r.brightness : kNoRow;
  if (r.sharpness_present == 1) s.sharpness = r.sharpness >= 1 && r.sharpness <= 10 ? 10 - r.sharpness : kNoRow;
  if (r.low_light_present != 0) s.lowLight = lowLightRow(r.low_light);

  s.place = rowIn(r.place, 3);
  s.frequency = rowIn(r.frequency, 2);
  const bool fifty = r.frequency == 1;
  // Environment combines place and frequency, where frequency 1 is 50 Hz. Place 1 gives 1, or 2 at
  // 50 Hz; place 2 gives 3, or 4 at 50 Hz; any other place gives 0.
  s.environment = r.place == 1 ? (fifty ? 2 : 1) : r.place == 2 ? (fifty ? 4 : 3) : 0;

  if (r.preference_present != 0) s.preference = rowIn(r.preference, preferenceRows(r));
  s.statusLed = rowIn(r.led_mode, 3);
  // On the new scale 129 gives row 0 and 138 gives row 9, so 133 gives row 4, "5(Medium)".
  s.motion = motionNewScale(r) ? (r.motion >= 129 && r.motion <= 138 ? r.motion - 129 : kNoRow) : rowIn(r.motion, 3);

  s.osd = r.osd == 1;
  if (r.flip_present != 0) s.flip = r.flip != 0;
  // Flip and motor control are set only when the camera reported them; otherwise the selection
  // keeps what the caller gave it.
  if (r.motor_indication_seen != 0) s.motorControl = r.remote_motor_control != 0;
}

// Must run after load() on the same selections. Each withOwnRow call moves a selection with no row
// onto the appended row. That row's index equals the model list's length, so store() treats it as
// no row and keeps the camera's value.
void VideoSettingsMapper::showOwnValues(const link::IPC_CHANNEL_SETTINGS_T &r, VideoSelections &s, VideoLists &l) {
  const auto number = [](int v) { return QString::number(v); };
  l.bandwidth = withOwnRow(l.bandwidth, s.bandwidth, bandwidthText(r.bandwidth, r.bandwidth_kbps));
  l.resolution = withOwnRow(l.resolution, s.resolution, QStringLiteral("%1x%2").arg(r.videoWidth()).arg(r.videoHeight()));
  l.frameRate = withOwnRow(l.frameRate, s.frameRate, QStringLiteral("%1 fps").arg(r.frame_rate));
  if (colourRead(r)) l.colour = withOwnRow(l.colour, s.colour, number(r.colour));
  l.brightness = withOwnRow(l.brightness, s.brightness, number(r.brightness));
  if (r.sharpness_present == 1) l.sharpness = withOwnRow(l.sharpness, s.sharpness, number(r.sharpness));
  if (r.low_light_present != 0) l.lowLight = withOwnRow(l.lowLight, s.lowLight, number(r.low_light));
  l.place = withOwnRow(l.place, s.place, number(r.place));
  l.frequency = withOwnRow(l.frequency, s.frequency, number(r.frequency));
  if (r.preference_present != 0) {
    // A two-way preference offers the first two rows only.
    if (preferenceRows(r) < l.preference.size()) l.preference = l.preference.mid(0, preferenceRows(r));
    l.preference = withOwnRow(l.preference, s.preference, number(r.preference));
  }
  l.statusLed = withOwnRow(l.statusLed, s.statusLed, number(r.led_mode));
  // The motion rows shown are the scale the camera counts in.
  if (motionNewScale(r)) l.motion = withOwnRow(l.motion, s.motion, number(r.motion - 128));
  else l.motion = l.motionOld = withOwnRow(l.motionOld, s.motion, number(r.motion));
}

// `r` must hold the record as it was read. Check boxes are compared with its bytes, and the motion
// scale and preference kind come from it.
void VideoSettingsMapper::store(const VideoSelections &s, uint32_t modelID, link::IPC_CHANNEL_SETTINGS_T &r) {
  if (isRow(s.bandwidth, bandwidthList(modelID).size())) {
    r.bandwidth = static_cast<uint16_t>(s.bandwidth);
    // The rate goes beside the index only when the camera reported its own.
    if (r.bandwidth_kbps != 0) r.bandwidth_kbps = kBandwidthKbps[static_cast<size_t>(s.bandwidth)];
  }
  r.auto_mode = boxOr(s.autoMode, r.auto_mode != 0, r.auto_mode, 1, 0);

  const QStringList sizes = resolutionList(modelID);
  if (isRow(s.resolution, sizes.size())) {
    // The size is taken from the row's text, so the camera gets exactly the width and height that
    // row names.
    const VideoSize size = sizeOfResolutionText(sizes[s.resolution]);
    r.setVideoWidth(size.width);
    r.setVideoHeight(size.height);
  }

  if (isRow(s.frameRate, static_cast<qsizetype>(kFrameRates.size()))) r.frame_rate = kFrameRates[s.frameRate];

  // For the microphone, 2 is on and 1 is off. A read of 2 with the box cleared writes 1; a read of
  // 0 with the box cleared keeps 0, because 0 already reads as off.
  r.microphone.store(boxOr(s.microphone, r.microphone.load() == 2, r.microphone.load(), 2, 1));
  if (isRow(s.colour, 2)) r.colour = static_cast<uint8_t>(s.colour);
  if (isRow(s.brightness, 10)) r.brightness = static_cast<uint8_t>(10 - s.brightness);
  if (isRow(s.sharpness, 10)) r.sharpness = static_cast<uint8_t>(10 - s.sharpness);
  // This reverses lowLightRow: row 0 writes 2, row 1 writes 0 and row 2 writes 1.
  if (isRow(s.lowLight, 3)) r.low_light = s.lowLight == 0 ? 2 : static_cast<uint8_t>(s.lowLight - 1);

  if (isRow(s.place, 3)) r.place = static_cast<uint8_t>(s.place);
  if (isRow(s.frequency, 2)) r.frequency = static_cast<uint8_t>(s.frequency);
  if (isRow(s.preference, preferenceRows(r))) r.preference = static_cast<uint8_t>(s.preference);
  if (isRow(s.statusLed, 3)) r.led_mode = static_cast<uint8_t>(s.statusLed);

  // A new-scale row is written with bit 7 set, so row 4 writes 133.
  if (isRow(s.motion, motionRows(r)))
    r.motion = motionNewScale(r) ? static_cast<uint8_t>(s.motion + 129) : static_cast<uint8_t>(s.motion);

  r.osd = boxOr(s.osd, r.osd == 1, r.osd, 1, 0);
  if (r.flip_present != 0) r.flip = boxOr(s.flip, r.flip != 0, r.flip, 1, 0);
  if (r.motor_indication_seen != 0)
    r.remote_motor_control = boxOr(s.motorControl, r.remote_motor_control != 0, r.remote_motor_control, 1, 0);
}

// Keeps both the raw values and their rows, so store() can write back the raw value of a field no
// row stood for. For example, a start hour of 25 gives no row and is written back as 25.
NightModeSelections NightModeMapper::load(const Reply &in) {
  NightModeSelections s;
  s.mode = in.irMode;
  s.startHour = in.irScheduleStartHour;
  s.startMinute = in.irScheduleStartMin;
  s.stopHour = in.irScheduleStopHour;
  s.stopMinute = in.irScheduleStopMin;
  s.ledNumber = in.irNumbers;
  s.numbersSupported = in.irNumbersSupported;
  s.currentIrOn = in.irCurrentState;
  s.manualIrOn = in.irManualIrOn;
  s.modeRow = rowIn(s.mode, 3);
  s.startHourRow = rowIn(s.startHour, 24);
  s.startMinuteRow = rowIn(s.startMinute, 60);
  s.stopHourRow = rowIn(s.stopHour, 24);
  s.stopMinuteRow = rowIn(s.stopMinute, 60);
  s.ledNumberRow = lampCountView(s.numbersSupported, s.ledNumber).row;
  return s;
}

// Byte 5 carries the manual infrared choice and byte 7 whether the lamp count may be chosen. Byte
// 8 gets the chosen count, or the count as read when the row is not one of the offered counts.
void NightModeMapper::store(const NightModeSelections &s, uint8_t (&b)[9]) {
  b[0] = rowOr(s.modeRow, static_cast<uint8_t>(s.mode));
  b[1] = rowOr(s.startHourRow, static_cast<uint8_t>(s.startHour));
  b[2] = rowOr(s.startMinuteRow, static_cast<uint8_t>(s.startMinute));
  b[3] = rowOr(s.stopHourRow, static_cast<uint8_t>(s.stopHour));
  b[4] = rowOr(s.stopMinuteRow, static_cast<uint8_t>(s.stopMinute));
  b[5] = s.manualIrOn ? 1 : 0;
  b[7] = s.numbersSupported ? 1 : 0;
  b[8] = lampCountOfRow(s.ledNumberRow, s.ledNumber);
}

}  // namespace ostrel::settings
