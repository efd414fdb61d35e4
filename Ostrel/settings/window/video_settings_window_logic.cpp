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
  return (ctx.motion & 0x80) != 0 ? l.motion : l.motionOld;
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

namespace {

bool IsRow(int row, qsizetype rows) { return row >= 0 && row < rows; }
int RowIn(int value, int rows) { return value >= 0 && value < rows ? value : kNoRow; }

// A check box writes its state only when the user changed it: a camera byte the box reads as on or
// off goes back as it came.
uint8_t BoxOr(bool box, bool asRead, uint8_t stored, uint8_t on, uint8_t off) {
  return box == asRead ? stored : box ? on : off;
}

bool ColourRead(uint32_t modelID) { return modelID != 7 && modelID != 10 && modelID != 12; }

// The camera's value of the field behind a combo box, as its own row shows it.
QString OwnText(int tag, const VideoSettingsCopy &c) {
  switch (tag) {
    case 1: return bandwidthText(c.bandwidth, c.bandwidth_kbps);
    case 3: return QStringLiteral("%1 fps").arg(c.frame_rate);
    case 4: return QString::number(c.preference);
    case 5: return QString::number(c.colour);
    case 6: return QString::number(c.brightness);
    case 7: return QString::number(c.sharpness);
    case 8: return QString::number(c.low_light);
    case 9: return QString::number(c.place);
    case 10: return QString::number(c.frequency);
    case 11: return QString::number(c.microphone);
    case 12: return QString::number(c.flip);
    case 13: return QString::number(c.led_mode);
    case 14: return QString::number((c.motion & 0x80) != 0 ? c.motion - 128 : c.motion);
    default: return {};
  }
}

// Whether the camera reported the field behind a combo box at all: a field it did not report
// shows no own row and its byte is never written from the box.
bool Reported(int tag, const VideoSettingsCopy &c, uint32_t modelID) {
  switch (tag) {
    case 2: return false;  // the size has its own extra row
    case 4: return c.preference_present != 0;
    case 5: return ColourRead(modelID);
    case 7: return c.sharpness_present == 1;
    case 8: return c.low_light_present != 0;
    case 12: return c.flip_present != 0;
    default: return true;
  }
}

int LowLightRow(uint8_t v) { return v == 2 ? 0 : v == 0 ? 1 : v == 1 ? 2 : kNoRow; }

// Any flip value but 0 is flipped: the list's "flip" row names it, not a number of its own.
int FlipRow(uint8_t v) { return v != 0 ? 1 : 0; }

}  // namespace

QStringList ComboRowsOf(const VideoComboRow &row, const VideoListContext &ctx) {
  QStringList rows = row.list(ctx);
  if (const auto own = ctx.ownRows.find(row.tag); own != ctx.ownRows.end()) rows << own->second;
  return rows;
}

VideoLoad LoadVideoInfo(const VideoSettingsCopy &c, uint32_t modelID) {
  VideoLoad out;
  VideoSelections &s = out.sel;
  out.ctx.modelID = modelID;
  out.ctx.standard = c.standard;
  out.ctx.motion = c.motion;

  s.BandwidthSelected_Video = bandwidthRow(c.bandwidth, c.bandwidth_kbps, BandwidthList(out.ctx).size());
  s.isAutoEnabled = c.auto_mode != 0;

  // Resolution: the row of the camera's size in its own list; a size the list lacks is offered as
  // a row of its own, so an unchanged write keeps the camera's size.
  const ResolutionChoices choices = resolutionChoices(BaseResolutionTexts(out.ctx), {c.width, c.height});
  s.ResolutionSelected_Video = choices.selected;
  if (choices.extra) out.ctx.extraResolution = choices.rows.last();

  s.FrameRateSelected_Video = RowOfFrameRate(c.frame_rate);
  s.MicrophoneEnabled_Video = c.microphone == 2 ? 1 : c.microphone == 1 ? 0 : kNoRow;
  s.ColorSelected_Video = ColourRead(modelID) ? RowIn(c.colour, 2) : kNoRow;
  s.BrightnessSelected_Video = c.brightness >= 1 && c.brightness <= 10 ? 10 - c.brightness : kNoRow;
  s.SharpnessSelected_Video = c.sharpness >= 1 && c.sharpness <= 10 ? 10 - c.sharpness : kNoRow;
  s.LowLightSelected_Video = LowLightRow(c.low_light);
  s.PlaceSelected_Video = RowIn(c.place, 3);
  s.FrequencySelected_Video = RowIn(c.frequency, 2);
  s.PreferenceSelected_Video = RowIn(c.preference, c.preference_present == 1 ? 2 : 4);
  s.LEDControlSelected_Video = RowIn(c.led_mode, 3);
  s.MotionSelected_Video = (c.motion & 0x80) != 0 ? (c.motion >= 129 && c.motion <= 138 ? c.motion - 129 : kNoRow)
                                                  : RowIn(c.motion, 3);
  s.VideoFlipEnabled_Video = FlipRow(c.flip);

  // A value no row stands for is shown as itself in one more row, selected.
  for (const VideoComboRow &row : kVideoComboRows) {
    int32_t &sel = s.*row.selection;
    if (!Reported(row.tag, c, modelID)) {
      if (row.tag != 2) sel = kNoRow;
      continue;
    }
    const QStringList rows = row.list(out.ctx);
    if (IsRow(sel, rows.size())) continue;
    out.ctx.ownRows[row.tag] = OwnText(row.tag, c);
    sel = static_cast<int32_t>(rows.size());
  }

  s.isOSDEnabled = c.osd == 1;
  s.isMotorControlSupported = link::CamInfo::isPanTiltSupported(c.model);
  if (c.pan_tilt_reported != 0) s.isMotorControlEnabled = c.remote_motor_control != 0;
  return out;
}

void ApplyVideoSelections(VideoSelections &s, const VideoListContext &ctx, VideoSettingsCopy &c) {
  // Only a row of the list writes its value; the camera's own row, or none, keeps the byte.
  const auto row = [&](int tag, int32_t VideoSelections::*field) {
    const VideoComboRow *r = VideoComboRowOf(tag);
    const int value = s.*field;
    return r != nullptr && IsRow(value, r->list(ctx).size()) ? value : kNoRow;
  };
  if (const int r = row(1, &VideoSelections::BandwidthSelected_Video); r != kNoRow) {
    c.bandwidth = static_cast<uint16_t>(r);
    // The rate goes beside the index only when the camera reported its own.
    if (c.bandwidth_kbps != 0) c.bandwidth_kbps = kBandwidthKbps[static_cast<size_t>(r)];
  }
  c.auto_mode = BoxOr(s.isAutoEnabled, c.auto_mode != 0, c.auto_mode, 1, 0);

  const std::vector<ResolutionRow> rows = ResolutionRows(ctx);
  if (IsRow(s.ResolutionSelected_Video, static_cast<qsizetype>(rows.size()))) {
    const ResolutionRow &r = rows[static_cast<size_t>(s.ResolutionSelected_Video)];
    c.width = r.size.width;
    c.height = r.size.height;
  }

  if (const int r = row(3, &VideoSelections::FrameRateSelected_Video); r != kNoRow)
    c.frame_rate = static_cast<uint8_t>(FrameRateOfRow(r));
  if (const int r = row(11, &VideoSelections::MicrophoneEnabled_Video); r != kNoRow) c.microphone = r == 1 ? 2 : 1;
  if (const int r = row(5, &VideoSelections::ColorSelected_Video); r != kNoRow) c.colour = static_cast<uint8_t>(r);
  if (const int r = row(6, &VideoSelections::BrightnessSelected_Video); r != kNoRow)
    c.brightness = static_cast<uint8_t>(10 - r);
  // A setting the camera does not have never goes out; its byte is left as the camera sent it.
  if (const int r = row(7, &VideoSelections::SharpnessSelected_Video); r != kNoRow && c.sharpness_present != 0)
    c.sharpness = static_cast<uint8_t>(10 - r);
  // Rows 0, 1, 2 ("very high", "high", "normal") are camera values 2, 0, 1.
  if (const int r = row(8, &VideoSelections::LowLightSelected_Video); r != kNoRow && c.low_light_present != 0)
    c.low_light = r == 0 ? 2 : static_cast<uint8_t>(r - 1);
  if (const int r = row(9, &VideoSelections::PlaceSelected_Video); r != kNoRow) c.place = static_cast<uint8_t>(r);
  if (const int r = row(10, &VideoSelections::FrequencySelected_Video); r != kNoRow)
    c.frequency = static_cast<uint8_t>(r);
  if (const int r = row(4, &VideoSelections::PreferenceSelected_Video); r != kNoRow && c.preference_present != 0 &&
                                                                         r < (c.preference_present == 1 ? 2 : 4))
    c.preference = static_cast<uint8_t>(r);
  if (const int r = row(13, &VideoSelections::LEDControlSelected_Video); r != kNoRow) c.led_mode = static_cast<uint8_t>(r);
  if (const int r = row(14, &VideoSelections::MotionSelected_Video); r != kNoRow)
    c.motion = static_cast<uint8_t>((c.motion & 0x80) != 0 ? r + 129 : r);

  c.osd = BoxOr(s.isOSDEnabled, c.osd == 1, c.osd, 1, 0);
  // The row the camera's value shows, left as it is, keeps that value (a flip of 3 stays 3).
  if (const int r = row(12, &VideoSelections::VideoFlipEnabled_Video);
      r != kNoRow && c.flip_present != 0 && r != FlipRow(c.flip))
    c.flip = static_cast<uint8_t>(r);
  if (c.pan_tilt_reported != 0)
    c.remote_motor_control = BoxOr(s.isMotorControlEnabled, c.remote_motor_control != 0, c.remote_motor_control, 1, 0);
}

const char *VideoResultKey(int result) {
  if (result == -36) return "admin username or password is invalid";
  if (result < 0) return "update settings failed";
  return "update settings success";
}

}  // namespace ostrel::settings::window
