// The camera settings window's plain logic: the titles of its controls, the value lists of its
// pop-ups, the conversions between the camera's video record and the pop-up rows, the control
// interlocks, the FTP form's checks, the weekday symbol and the time-picker parser. Nothing here
// touches a widget, so every rule is tested as a table.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "settings/core/value_tables.h"
#include "settings/core/video_record.h"

namespace ostrel::settings::xnv {

// ---- titles

// One titled control: the widget, action or tab page called `objectName` in the window shows
// the looked-up `key` (every text of the window is a key of the string table, English by default;
// `literal` would show the key as it stands, which no row of the window does).
struct TitleRow {
  const char *objectName;
  const char *key;
  bool literal = false;
};
std::span<const TitleRow> titleRows();

using Lookup = std::function<QString(std::string_view key)>;

// The four window titles, looked up: tag 0 ID/PW, 1 stream, 2 video, 3 camera; empty for others.
QString pageTitle(int tag, const Lookup &lookup);

// ---- where the window stands

// `frame` moved (never resized) so that it lies inside `available`; a frame larger than the area
// keeps its top-left corner there, so its title bar stays reachable.
QRect keptInside(const QRect &frame, const QRect &available);
// A frame of `size` centred on `over` and kept inside `available`.
QRect centredOn(const QSize &size, const QRect &over, const QRect &available);

// ---- value lists (looked-up rows through the application's string table)

struct WindowLists {
  QStringList bandwidth, fps, colour, bright, sharp, lowLight, frequency, preference, ledMode, irNumber, manualMode,
      secure, timeZone, hour, minute;
};
WindowLists windowLists();
// The motion-sensitivity rows of one scale, looked up: the new scale (129..138) has ten rows
// "1(High)" .. "10(Low)", the old one (0..2) three, "1(High)", "5(Medium)", "10(Low)".
QStringList motionLabels(bool newScale, const Lookup &lookup);
// The brightness and sharpness row selected before any camera value arrives ("5" of "10".."1").
inline constexpr int kBrightSharpDefaultRow = 5;

// ---- the window's copy of the settings record

// The window's copy of the settings record is the core's: its stream and video pages show and
// write its fields, and the link copies it in on a read's result and back just before a write.
using settings::VideoRecord;

// ---- conversions; an index of -1 means "no row shows this value exactly": the pop-up shows no
// selection and the write keeps the camera's value unless the user picks a row.

int fpsIndexOf(int fps);
uint8_t fpsOfIndex(int index);
// Bandwidth: the row of the camera's rate (by kbit/s when it reported them, else by index).
int bandwidthIndexOf(uint16_t index, uint16_t kbps, int rows);
// Preference and status LED: the value is the row.
int plainIndexOf(int v, int rows);
// Colour 0 and 1; brightness and sharpness 10 (row 0) down to 1 (row 9).
int colourIndexOf(uint8_t colour);
int levelIndexOf(uint8_t level);
inline uint8_t levelOfIndex(int index) { return static_cast<uint8_t>(10 - index); }  // brightness, sharpness
int lowLightIndexOf(int v);
uint8_t lowLightOfIndex(int index);
int frequencyIndexOf(int v);
inline bool motionIsNewScale(uint8_t v) { return (v & 0x80) != 0; }
int motionIndexOf(uint8_t v);
uint8_t motionOfIndex(int index, bool newScale);

// ---- resolution

using ResolutionSize = VideoSize;
// The size a resolution text stands for (the fifteen sizes the write knows); 160x120 otherwise.
ResolutionSize resolutionOfText(const QString &text);
// The stream page's rows: "320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800", and, when the
// camera's size is none of them, one more row "<w>x<h>" for it (the core's rule). Each row carries
// its size, so an unchanged write sends the camera's own size back.
using ResolutionRow = ResolutionChoice;
using ResolutionRows = ResolutionChoices;
ResolutionRows resolutionRows(uint16_t width, uint16_t height);
QStringList baseResolutionTexts();

// ---- small helpers of the pages

// 'O' when bit `bit` of `flags` is set, 'X' otherwise (bit 0 Sunday .. bit 6 Saturday).
QChar weekdayFlagSymbol(uint32_t flags, int bit);

// ---- interlocks

// The place radio group's ids stand for the meaning: 0 outdoor, 1 indoor, 2 indoor + sunlight.
struct PlaceEffect {
  bool frequencyEnabled;
  int placeSelected;
};
std::optional<PlaceEffect> placeInterlock(int id);
// Night-mode radio ids: 0 auto, 1 schedule, 2 manual.
struct NightModeEffect {
  bool pickersEnabled;
  bool manualEnabled;
  int mode;
};
std::optional<NightModeEffect> nightModeInterlock(int id);
// Segment 1 ("static") enables the wired form, 0 ("dhcp") disables it; others change nothing.
std::optional<bool> wiredFormEnabled(int segment);
inline bool pppoeFormEnabled(int checkState) { return checkState != 0; }

// ---- the FTP form

// The camera's fields, in bytes of UTF-8 without the terminating zero.
inline constexpr int kFtpServerBytes = 29, kFtpUserBytes = 17, kFtpPasswordBytes = 17, kFtpNameBytes = 29;
// The message of the first failing check in screen order (already looked up), or an empty text.
QString ftpFormCheck(const QString &server, const QString &user, const QString &password, const QString &name);

// ---- credentials prompt purposes

enum PromptType { kPromptStreamWrite = 3, kPromptVideoWrite = 4, kPromptLogin = 5, kPromptLoginAlike = 6 };

}  // namespace ostrel::settings::xnv
