#include "settings/core/video_settings_mapper.h"

#include "settings/core/value_tables.h"

namespace ostrel::settings {

namespace {

bool isRow(int row, qsizetype count) { return row >= 0 && row < count; }

// The fixed table of sizes that older cameras report, for sizes a model's list does not show.
int olderSizeRow(uint16_t w, uint16_t h, uint32_t modelID) {
  const bool small = modelID < 23;
  if (w == 320 && h == 240) return small ? 1 : 0;
  if (w == 640 && h == 480) return small ? 2 : 1;
  if ((w == 176 && h == 144) || (w == 176 && h == 120)) return 0;
  if ((w == 352 && h == 288) || (w == 352 && h == 240)) return 1;
  if ((w == 720 && h == 576) || (w == 720 && h == 480) || (w == 1024 && h == 768)) return 2;
  if (w == 1280 && h == 800) return 3;
  return kNoRow;
}

int rowIn(int value, int count) { return value >= 0 && value < count ? value : kNoRow; }

uint8_t rowOr(int row, uint8_t stored) { return row >= 0 ? static_cast<uint8_t>(row) : stored; }

}  // namespace

int VideoSettingsMapper::resolutionRow(uint16_t w, uint16_t h, uint32_t modelID) {
  const QStringList list = resolutionList(modelID);
  for (qsizetype i = 0; i < list.size(); ++i)
    if (sizeOfResolutionText(list[i]) == VideoSize{w, h}) return static_cast<int>(i);
  const int row = olderSizeRow(w, h, modelID);
  return isRow(row, list.size()) ? row : kNoRow;
}

int VideoSettingsMapper::frameRateRow(uint8_t fps) {
  for (size_t i = 0; i < kFrameRates.size(); ++i)
    if (kFrameRates[i] == fps) return static_cast<int>(i);
  return kNoRow;
}

void VideoSettingsMapper::load(link::IPC_CHANNEL_SETTINGS_T &r, uint32_t modelID, VideoSelections &s) {
  // Bandwidth: an index above the longest list is repaired; one the model's shorter list lacks
  // shows no row.
  if (r.bandwidth > 9) r.bandwidth = 0;
  s.bandwidth = rowIn(r.bandwidth, static_cast<int>(bandwidthList(modelID).size()));
  s.autoMode = r.auto_mode != 0;

  s.resolution = resolutionRow(r.videoWidth(), r.videoHeight(), modelID);
  if (s.resolution == kNoRow) {
    s.resolution = 0;
    r.setVideoWidth(160);
    r.setVideoHeight(120);
  }

  s.frameRate = frameRateRow(r.frame_rate);
  s.microphone = r.microphone.load() == 2;

  if (r.model != 7 && r.model != 10 && r.model != 12) {
    if (r.colour > 1) r.colour = 0;
    s.colour = r.colour;
  }

  if (r.brightness >= 1 && r.brightness <= 10) {
    s.brightness = 10 - r.brightness;
  } else {
    r.brightness = 0;
    s.brightness = 0;
  }

  if (r.sharpness_present == 1) {
    if (r.sharpness >= 1 && r.sharpness <= 10) {
      s.sharpness = 10 - r.sharpness;
    } else {
      r.sharpness_present = 0;
      s.sharpness = 0;
    }
  }

  if (r.low_light_present != 0) s.lowLight = r.low_light == 0 ? 1 : r.low_light == 1 ? 2 : 0;

  s.frequency = r.frequency == 1 ? 1 : 0;
  switch (r.place) {
    case 0: s.place = 0, s.environment = 0; break;
    case 1: s.place = 1, s.environment = s.frequency == 1 ? 2 : 1; break;
    case 2: s.place = 2, s.environment = s.frequency == 1 ? 4 : 3; break;
    default:
      r.place = 0, r.frequency = 0;
      s.place = 0, s.frequency = 0, s.environment = 0;
      break;
  }

  if (r.preference_present == 2) s.preference = r.preference <= 3 ? r.preference : 0;
  else if (r.preference_present == 1) s.preference = r.preference == 1 ? 1 : 0;

  s.statusLed = rowIn(r.led_mode, 3);

  if (r.motion & 0x80) {
    if (r.motion == 128 || r.motion > 138) r.motion = 129;
    s.motion = r.motion - 129;
  } else {
    if (r.motion > 2) r.motion = 0;
    s.motion = r.motion;
  }

  s.osd = r.osd == 1;
  if (r.flip_present != 0) s.flip = r.flip != 0;
  if (r.motor_indication_seen != 0) s.motorControl = r.remote_motor_control != 0;
}

void VideoSettingsMapper::store(const VideoSelections &s, uint32_t modelID, link::IPC_CHANNEL_SETTINGS_T &r) {
  if (s.bandwidth >= 0) r.bandwidth = static_cast<uint16_t>(s.bandwidth);
  r.auto_mode = s.autoMode ? 1 : 0;

  const QStringList sizes = resolutionList(modelID);
  const VideoSize size = sizeOfResolutionText(isRow(s.resolution, sizes.size()) ? sizes[s.resolution] : QString());
  r.setVideoWidth(size.width);
  r.setVideoHeight(size.height);

  if (isRow(s.frameRate, static_cast<qsizetype>(kFrameRates.size()))) r.frame_rate = kFrameRates[s.frameRate];

  r.microphone.store(s.microphone ? 2 : 1);
  r.colour = rowOr(s.colour, r.colour);
  if (isRow(s.brightness, 10)) r.brightness = static_cast<uint8_t>(10 - s.brightness);
  if (isRow(s.sharpness, 10)) r.sharpness = static_cast<uint8_t>(10 - s.sharpness);
  if (isRow(s.lowLight, 3)) r.low_light = s.lowLight == 0 ? 2 : static_cast<uint8_t>(s.lowLight - 1);

  r.place = rowOr(s.place, r.place);
  r.frequency = rowOr(s.frequency, r.frequency);
  r.preference = rowOr(s.preference, r.preference);
  r.led_mode = rowOr(s.statusLed, r.led_mode);

  if (s.motion >= 0) r.motion = (r.motion & 0x80) ? static_cast<uint8_t>(s.motion + 129) : static_cast<uint8_t>(s.motion);

  r.osd = s.osd ? 1 : 0;
  r.flip = s.flip ? 1 : 0;
  if (r.motor_indication_seen != 0) r.remote_motor_control = s.motorControl ? 1 : 0;
}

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
  s.ledNumberRow = rowIn(s.ledNumber, 3);
  return s;
}

void NightModeMapper::store(const NightModeSelections &s, uint8_t (&b)[9]) {
  b[0] = rowOr(s.modeRow, static_cast<uint8_t>(s.mode));
  b[1] = rowOr(s.startHourRow, static_cast<uint8_t>(s.startHour));
  b[2] = rowOr(s.startMinuteRow, static_cast<uint8_t>(s.startMinute));
  b[3] = rowOr(s.stopHourRow, static_cast<uint8_t>(s.stopHour));
  b[4] = rowOr(s.stopMinuteRow, static_cast<uint8_t>(s.stopMinute));
  b[5] = s.manualIrOn ? 1 : 0;
  b[7] = s.numbersSupported ? 1 : 0;
  b[8] = rowOr(s.ledNumberRow, static_cast<uint8_t>(s.ledNumber));
}

}  // namespace ostrel::settings
