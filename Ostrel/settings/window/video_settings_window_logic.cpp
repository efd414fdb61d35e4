#include "settings/window/video_settings_window_logic.h"

#include "settings/core/value_tables.h"
#include "link/cam_info.h"

namespace ostrel::settings::window {

namespace {

VideoLists Lists(const VideoListContext &ctx) { return videoLists(ctx.modelID); }

// The window offers two more rates from model 111 on (the panel's cut-off differs).
QStringList BandwidthList(const VideoListContext &ctx) {
  QStringList l = bandwidthList(0);
  if (ctx.modelID >= 111) l << QStringLiteral("2 Mbps") << QStringLiteral("3 Mbps");
  return l;
}

// The sizes the window offers: by video standard first, then by model.
QStringList BaseResolutionTexts(const VideoListContext &ctx) {
  if (ctx.standard == 1) return {"176x120", "352x240", "720x480"};
  if (ctx.standard == 2) return {"176x144", "352x288", "720x576"};
  if (ctx.modelID < 23) return {"160x120(Q2VGA)", "320x240(QVGA)", "640x480(VGA)"};
  if (ctx.modelID < 111) return {"320x240(QVGA)", "640x480(VGA)"};
  return {"320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800"};
}

QStringList ResolutionList(const VideoListContext &ctx) {
  QStringList l;
  for (const ResolutionRow &r : ResolutionRows(ctx)) l << r.text;
  return l;
}

QStringList FrameRateList(const VideoListContext &) { return frameRateList(); }
QStringList PreferenceList(const VideoListContext &ctx) { return Lists(ctx).preference; }
QStringList ColourList(const VideoListContext &ctx) { return Lists(ctx).colour; }
QStringList BrightnessList(const VideoListContext &ctx) { return Lists(ctx).brightness; }
QStringList SharpnessList(const VideoListContext &ctx) { return Lists(ctx).sharpness; }
QStringList LowLightList(const VideoListContext &ctx) { return Lists(ctx).lowLight; }
QStringList PlaceList(const VideoListContext &ctx) { return Lists(ctx).place; }
QStringList FrequencyList(const VideoListContext &ctx) { return Lists(ctx).frequency; }
QStringList MicrophoneList(const VideoListContext &ctx) { return Lists(ctx).microphone; }
QStringList FlipList(const VideoListContext &ctx) { return Lists(ctx).flip; }
QStringList LedList(const VideoListContext &ctx) { return Lists(ctx).statusLed; }

// Cameras on the new scale mark their value with bit 7; the old scale has three steps.
QStringList MotionList(const VideoListContext &ctx) {
  const VideoLists l = Lists(ctx);
  return (ctx.motion & 0x80) != 0 || ctx.motion > 2 ? l.motion : l.motionOld;
}

using S = VideoSelections;
constexpr VideoComboRow kRows[] = {
    {1, "bandwidth", BandwidthList, &S::BandwidthSelected_Video},
    {2, "resolution", ResolutionList, &S::ResolutionSelected_Video},
    {3, "frame rate", FrameRateList, &S::FrameRateSelected_Video},
    {4, "preference", PreferenceList, &S::PreferenceSelected_Video},
    {5, "video color", ColourList, &S::ColorSelected_Video},
    {6, "brightness", BrightnessList, &S::BrightnessSelected_Video},
    {7, "sharpness", SharpnessList, &S::SharpnessSelected_Video},
    {8, "low light sensitivity", LowLightList, &S::LowLightSelected_Video},
    {9, "place", PlaceList, &S::PlaceSelected_Video},
    {10, "light frequency", FrequencyList, &S::FrequencySelected_Video},
    {11, "microphone", MicrophoneList, &S::MicrophoneEnabled_Video},
    {12, "video flip", FlipList, &S::VideoFlipEnabled_Video},
    {13, "status LED control", LedList, &S::LEDControlSelected_Video},
    {14, "motion detection sensitivity", MotionList, &S::MotionSelected_Video},
};

}  // namespace

const std::span<const VideoComboRow> kVideoComboRows(kRows);

const VideoComboRow *VideoComboRowOf(int tag) {
  for (const VideoComboRow &r : kVideoComboRows)
    if (r.tag == tag) return &r;
  return nullptr;
}

std::vector<ResolutionRow> ResolutionRows(const VideoListContext &ctx) {
  std::vector<ResolutionRow> rows;
  for (const QString &text : BaseResolutionTexts(ctx)) rows.push_back({text, sizeOfResolutionText(text)});
  if (ctx.extraResolution) rows.push_back(*ctx.extraResolution);
  return rows;
}

int RowOfFrameRate(int rate) {
  if (rate >= 1 && rate <= 5) return rate - 1;
  if (rate >= 10 && rate <= 30 && rate % 5 == 0) return rate / 5 + 3;
  return kNoRow;
}

int FrameRateOfRow(int row) { return row <= 4 ? row + 1 : 5 * row - 15; }

VideoLoad LoadVideoInfo(VideoSettingsCopy &c, uint32_t modelID) {
  VideoLoad out;
  VideoSelections &s = out.sel;
  out.ctx.modelID = modelID;
  out.ctx.standard = c.standard;

  // Bandwidth: beyond every list is repaired; inside the ten rows but past a short list stays raw.
  if (c.bandwidth > 9) c.bandwidth = 0;
  s.BandwidthSelected_Video = c.bandwidth < BandwidthList(out.ctx).size() ? c.bandwidth : kNoRow;
  s.isAutoEnabled = c.auto_mode != 0;

  // Resolution: the row of the camera's size in its own list; a size the list lacks is offered as
  // a row of its own, so an unchanged write keeps the camera's size.
  const ResolutionChoices choices = resolutionChoices(BaseResolutionTexts(out.ctx), {c.width, c.height});
  s.ResolutionSelected_Video = choices.selected;
  if (choices.extra) out.ctx.extraResolution = choices.rows.last();

  s.FrameRateSelected_Video = RowOfFrameRate(c.frame_rate);
  s.MicrophoneEnabled_Video = c.microphone == 2 ? 1 : 0;

  if (modelID != 7 && modelID != 10 && modelID != 12) {
    if (c.colour > 1) c.colour = 0;
    s.ColorSelected_Video = c.colour;
  }

  if (c.brightness >= 1 && c.brightness <= 10) {
    s.BrightnessSelected_Video = 10 - c.brightness;
  } else {
    c.brightness = 0;
    s.BrightnessSelected_Video = 0;
  }

  if (c.sharpness_present == 1) {
    if (c.sharpness >= 1 && c.sharpness <= 10) {
      s.SharpnessSelected_Video = 10 - c.sharpness;
    } else {
      c.sharpness_present = 0;
      s.SharpnessSelected_Video = 0;
    }
  }

  if (c.low_light_present != 0) s.LowLightSelected_Video = c.low_light == 0 ? 1 : c.low_light == 1 ? 2 : 0;

  s.FrequencySelected_Video = c.frequency == 1 ? 1 : 0;
  if (c.place <= 2) {
    s.PlaceSelected_Video = c.place;
  } else {
    c.place = 0;
    c.frequency = 0;
    s.PlaceSelected_Video = 0;
    s.FrequencySelected_Video = 0;
  }

  if (c.preference_present == 2)
    s.PreferenceSelected_Video = c.preference <= 3 ? c.preference : 0;
  else if (c.preference_present == 1)
    s.PreferenceSelected_Video = c.preference == 1 ? 1 : 0;

  s.LEDControlSelected_Video = c.led_mode <= 2 ? c.led_mode : kNoRow;

  if ((c.motion & 0x80) != 0) {
    if (c.motion == 128 || c.motion > 138) c.motion = 129;
    s.MotionSelected_Video = c.motion - 129;
  } else {
    if (c.motion > 2) c.motion = 0;
    s.MotionSelected_Video = c.motion;
  }
  out.ctx.motion = c.motion;

  s.isOSDEnabled = c.osd == 1;
  if (c.flip_present != 0) s.VideoFlipEnabled_Video = c.flip != 0 ? 1 : 0;
  s.isMotorControlSupported = link::CamInfo::isPanTiltSupported(c.model);
  if (c.pan_tilt_reported != 0) s.isMotorControlEnabled = c.remote_motor_control != 0;
  return out;
}

void ApplyVideoSelections(VideoSelections &s, const VideoListContext &ctx, VideoSettingsCopy &c) {
  if (s.BandwidthSelected_Video != kNoRow) c.bandwidth = static_cast<uint16_t>(s.BandwidthSelected_Video);
  c.auto_mode = s.isAutoEnabled ? 1 : 0;

  const std::vector<ResolutionRow> rows = ResolutionRows(ctx);
  if (s.ResolutionSelected_Video >= 0 && static_cast<size_t>(s.ResolutionSelected_Video) < rows.size()) {
    const ResolutionRow &r = rows[static_cast<size_t>(s.ResolutionSelected_Video)];
    c.width = r.size.width;
    c.height = r.size.height;
  }

  if (s.FrameRateSelected_Video != kNoRow) c.frame_rate = static_cast<uint8_t>(FrameRateOfRow(s.FrameRateSelected_Video));

  c.microphone = s.MicrophoneEnabled_Video == 1 ? 2 : 1;
  c.colour = static_cast<uint8_t>(s.ColorSelected_Video);
  c.brightness = static_cast<uint8_t>(10 - s.BrightnessSelected_Video);
  // A setting the camera does not have never goes out; its byte is left as the camera sent it.
  if (c.sharpness_present != 0) c.sharpness = static_cast<uint8_t>(10 - s.SharpnessSelected_Video);

  // Rows 0, 1, 2 ("very high", "high", "normal") are camera values 2, 0, 1.
  if (s.LowLightSelected_Video < 1) s.LowLightSelected_Video = 3;
  if (c.low_light_present != 0) c.low_light = static_cast<uint8_t>(s.LowLightSelected_Video - 1);

  c.place = static_cast<uint8_t>(s.PlaceSelected_Video);
  c.frequency = static_cast<uint8_t>(s.FrequencySelected_Video);
  if (c.preference_present != 0) c.preference = static_cast<uint8_t>(s.PreferenceSelected_Video);
  if (s.LEDControlSelected_Video != kNoRow) c.led_mode = static_cast<uint8_t>(s.LEDControlSelected_Video);

  c.motion = static_cast<uint8_t>((c.motion & 0x80) != 0 ? s.MotionSelected_Video + 129 : s.MotionSelected_Video);

  c.osd = s.isOSDEnabled ? 1 : 0;
  if (c.flip_present != 0) c.flip = s.VideoFlipEnabled_Video == 1 ? 1 : 0;
  if (c.pan_tilt_reported != 0) c.remote_motor_control = s.isMotorControlEnabled ? 1 : 0;
}

const char *VideoResultKey(int result) {
  if (result == -36) return "admin username or password is invalid";
  if (result < 0) return "update settings failed";
  return "update settings success";
}

}  // namespace ostrel::settings::window
