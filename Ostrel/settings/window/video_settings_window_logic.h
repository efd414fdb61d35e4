// The video settings window's rules apart from its widgets: the window's own copy of the camera's
// video record, the fourteen option lists as one table, the read that turns the copy into
// selections (a value off its list shown as itself), and the write that turns selections back
// into the copy. Plain data in, plain data out, so every rule is tested without a window.
//
// A selection past a list's rows (the camera's own row) or of -1 (a field the camera did not
// report) leaves that byte as the camera sent it, unless the user picks a row.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "settings/core/value_tables.h"
#include "settings/core/video_record.h"

namespace ostrel::settings::window {

inline constexpr int kNoRow = -1;

// The window's own copy of the settings record: it reads and writes the core's video record, and
// never touches the process-wide record until its write goes out.
using VideoSettingsCopy = VideoRecord;

// One picture size a resolution row stands for.
using ResolutionRow = ResolutionChoice;

// What the lists depend on.
struct VideoListContext {
  uint32_t modelID = 0;
  uint8_t standard = 0;
  uint8_t motion = 0;  // the record's motion byte: its scale chooses the motion rows
  // A size the camera reported that no row of its list offers, shown as one more row.
  std::optional<ResolutionRow> extraResolution;
  // By combo tag: the camera's value that no row of the list stands for, shown as one more row.
  std::map<int, QString> ownRows;
};

std::vector<ResolutionRow> ResolutionRows(const VideoListContext &ctx);

struct VideoSelections {
  int32_t BandwidthSelected_Video = 0;
  int32_t ResolutionSelected_Video = 0;
  int32_t FrameRateSelected_Video = 0;
  int32_t PreferenceSelected_Video = 0;
  int32_t ColorSelected_Video = 0;
  int32_t BrightnessSelected_Video = 0;
  int32_t SharpnessSelected_Video = 0;
  int32_t LowLightSelected_Video = 0;
  int32_t PlaceSelected_Video = 0;
  int32_t FrequencySelected_Video = 0;
  int32_t MicrophoneEnabled_Video = 0;
  int32_t VideoFlipEnabled_Video = 0;
  int32_t LEDControlSelected_Video = 0;
  int32_t MotionSelected_Video = 0;
  bool isAutoEnabled = false;
  bool isOSDEnabled = false;
  bool isMotorControlEnabled = false;
  bool isMotorControlSupported = false;
  bool operator==(const VideoSelections &) const = default;
};

// One combo box: its tag, its label's key, its rows and the selection it edits.
struct VideoComboRow {
  int tag;
  const char *labelKey;
  QStringList (*list)(const VideoListContext &);
  int32_t VideoSelections::*selection;
};

extern const std::span<const VideoComboRow> kVideoComboRows;
const VideoComboRow *VideoComboRowOf(int tag);

// What the read produced: the selections, the list context, and whether the camera was known.
struct VideoLoad {
  VideoSelections sel;
  VideoListContext ctx;
};

// Derives every selection from `copy`. A value no row stands for gets one more row showing it as
// itself, selected, and an unchanged window writes it back as it came. A flip of any value but 0
// is the list's "flip" row, and goes back as it came while that row stays chosen. `modelID` is
// the camera record's model number (0 when the shared model has no record of the camera).
VideoLoad LoadVideoInfo(const VideoSettingsCopy &copy, uint32_t modelID);

// The rows a combo box shows: its list, and the camera's own value when no row stands for it.
QStringList ComboRowsOf(const VideoComboRow &row, const VideoListContext &ctx);

// Fills `copy` from the selections in the window's write order. `ctx` gives the resolution rows.
void ApplyVideoSelections(VideoSelections &sel, const VideoListContext &ctx, VideoSettingsCopy &copy);

// The frame rate a row stands for, and the row of a rate (kNoRow for a rate no row offers).
int FrameRateOfRow(int row);
int RowOfFrameRate(int rate);

// The key shown for the write's result: -36 wrong credentials, other negatives failure, the rest
// success.
const char *VideoResultKey(int result);

}  // namespace ostrel::settings::window
