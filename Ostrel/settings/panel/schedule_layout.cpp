/*
 * Turns the camera's capability flags and section switches into the schedule editor's row and box
 * positions. The four capability flags pick a class in kClasses, and that class's trigger mask
 * decides which trigger rows an enabled section lists. computeScheduleLayout walks the four
 * sections from top to bottom. Each present section stacks a header, then either its allowed
 * trigger rows or one not-supported row, and the time-period row comes last. Rows and boxes it
 * never places stay nullopt, and nothing here touches a widget.
 */
#include "settings/panel/schedule_layout.h"


namespace ostrel::panel {
namespace {

// -1 in a capability column: either value.
struct ClassRow {
  int cls;
  int dropbox, speaker, temperature, pir;
  // The TRIGGER_ bits a camera of this class may show in an enabled section.
  unsigned triggers;
};
// The eight rows split all sixteen flag combinations with no overlap. For example, Dropbox without
// a speaker is class 4 whatever the temperature and PIR flags say, and a camera with neither
// Dropbox nor a speaker is class 7 or 8 by its PIR flag alone.
constexpr ClassRow kClasses[] = {
    {1, 1, 1, 1, -1, TRIGGER_MOTION | TRIGGER_PIR | TRIGGER_TEMPERATURE},
    {2, 1, 1, 0, 1, TRIGGER_MOTION | TRIGGER_PIR},
    {3, 1, 1, 0, 0, TRIGGER_MOTION},
    {4, 1, 0, -1, -1, TRIGGER_MOTION | TRIGGER_PIR},
    {5, 0, 1, 1, -1, TRIGGER_MOTION | TRIGGER_PIR | TRIGGER_TEMPERATURE},
    {6, 0, 1, 0, -1, TRIGGER_MOTION | TRIGGER_PIR},
    {7, 0, 0, -1, 1, TRIGGER_MOTION | TRIGGER_PIR},
    {8, 0, 0, -1, 0, TRIGGER_MOTION},
};

// A negative column matches either value; otherwise its 0 or 1 must equal the flag. For example,
// matches(0, false) and matches(-1, true) hold, and matches(1, false) does not.
constexpr bool matches(int column, bool flag) { return column < 0 || (column != 0) == flag; }

// A trigger row of a section, with the trigger it stands for (0: "continuous", always shown in an
// enabled recording section) and its box.
struct TriggerRow {
  int row;
  unsigned trigger;
  int box;
};

enum class Presence { Always, Speaker, Dropbox };
enum class Enable { Email, Speaker, NasCloud, SdCard };

struct Section {
  int header;
  int notSupported;
  Presence presence;
  Enable enable;
  // Only the first triggerCount entries are read; the email and speaker sections leave the fourth
  // one empty.
  std::array<TriggerRow, 4> triggers;
  int triggerCount;
};

// The array order is the top-to-bottom order of the sections in the document.
constexpr Section kSections[] = {
    {ROW_EMAIL_HEADER, ROW_EMAIL_NOT_SUPPORTED, Presence::Always, Enable::Email,
     {{{ROW_EMAIL_MOTION, TRIGGER_MOTION, BOX_EMAIL_MOTION},
       {ROW_EMAIL_PIR, TRIGGER_PIR, BOX_EMAIL_PIR},
       {ROW_EMAIL_TEMPERATURE, TRIGGER_TEMPERATURE, BOX_EMAIL_TEMPERATURE},
       {}}},
     3},
    {ROW_SPEAKER_HEADER, ROW_SPEAKER_NOT_SUPPORTED, Presence::Speaker, Enable::Speaker,
     {{{ROW_SPEAKER_MOTION, TRIGGER_MOTION, BOX_SPEAKER_MOTION},
       {ROW_SPEAKER_PIR, TRIGGER_PIR, BOX_SPEAKER_PIR},
       {ROW_SPEAKER_TEMPERATURE, TRIGGER_TEMPERATURE, BOX_SPEAKER_TEMPERATURE},
       {}}},
     3},
    {ROW_NAS_HEADER, ROW_NAS_NOT_SUPPORTED, Presence::Dropbox, Enable::NasCloud,
     {{{ROW_NAS_MOTION, TRIGGER_MOTION, BOX_NAS_MOTION},
       {ROW_NAS_PIR, TRIGGER_PIR, BOX_NAS_PIR},
       {ROW_NAS_CONTINUOUS, 0, BOX_NAS_CONTINUOUS},
       {ROW_NAS_TEMPERATURE, TRIGGER_TEMPERATURE, BOX_NAS_TEMPERATURE}}},
     4},
    {ROW_SD_HEADER, ROW_SD_NOT_SUPPORTED, Presence::Always, Enable::SdCard,
     {{{ROW_SD_MOTION, TRIGGER_MOTION, BOX_SD_MOTION},
       {ROW_SD_PIR, TRIGGER_PIR, BOX_SD_PIR},
       {ROW_SD_CONTINUOUS, 0, BOX_SD_CONTINUOUS},
       {ROW_SD_TEMPERATURE, TRIGGER_TEMPERATURE, BOX_SD_TEMPERATURE}}},
     4},
};

// Whether the section appears at all; the email and SD card sections always do. The final return
// is reached only for a Presence value outside the enum.
bool present(const Section &s, const ScheduleFlags &f) {
  switch (s.presence) {
    case Presence::Always: return true;
    case Presence::Speaker: return f.speaker_supported;
    case Presence::Dropbox: return f.dropbox_supported;
  }
  return false;
}

// Whether a present section lists trigger rows (true) or a single not-supported row (false).
bool enabled(const Section &s, const ScheduleFlags &f) {
  switch (s.enable) {
    case Enable::Email: return f.isEmailScheduleEnabled;
    case Enable::Speaker: return f.isSpeakerScheduleEnabled;
    case Enable::NasCloud: return f.isNasCloudShcedulEnable;
    case Enable::SdCard: return f.isSdCardScheduleEnabled;
  }
  return false;
}

// A row's step equals its height (kScheduleRowHeight), so rows touch; each section header adds a
// further 30 above it.
constexpr int kRowPitch = 40;
constexpr int kSectionGap = 30;

}  // namespace

ScheduleFlags ScheduleFlags::from(const PanelFlags &f) {
  ScheduleFlags s;
  s.dropbox_supported = f.dropbox_supported;
  s.speaker_supported = f.speaker_supported;
  s.isTemperatureSupport = f.isTemperatureSupport;
  s.pirAlarmSupported = f.pirAlarmSupported;
  s.isEmailScheduleEnabled = f.isEmailScheduleEnabled;
  s.isSpeakerScheduleEnabled = f.isSpeakerScheduleEnabled;
  s.isNasCloudShcedulEnable = f.isNasCloudShcedulEnable;
  s.isSdCardScheduleEnabled = f.isSdCardScheduleEnabled;
  return s;
}

// Example: bits 0x13 set dropbox_supported, speaker_supported and isEmailScheduleEnabled and leave
// the other five false.
ScheduleFlags ScheduleFlags::fromBits(unsigned bits) {
  ScheduleFlags s;
  s.dropbox_supported = bits & 0x1;
  s.speaker_supported = bits & 0x2;
  s.isTemperatureSupport = bits & 0x4;
  s.pirAlarmSupported = bits & 0x8;
  s.isEmailScheduleEnabled = bits & 0x10;
  s.isSpeakerScheduleEnabled = bits & 0x20;
  s.isNasCloudShcedulEnable = bits & 0x40;
  s.isSdCardScheduleEnabled = bits & 0x80;
  return s;
}

int scheduleCapabilityClass(const ScheduleFlags &f) {
  for (const ClassRow &c : kClasses) {
    if (matches(c.dropbox, f.dropbox_supported) && matches(c.speaker, f.speaker_supported) &&
        matches(c.temperature, f.isTemperatureSupport) && matches(c.pir, f.pirAlarmSupported))
      return c.cls;
  }
  return 8;  // unreachable: the table covers every combination
}

// An unknown class number falls back to motion alone.
unsigned scheduleTriggerSet(int capabilityClass) {
  for (const ClassRow &c : kClasses)
    if (c.cls == capabilityClass) return c.triggers;
  return TRIGGER_MOTION;
}

ScheduleLayout computeScheduleLayout(const ScheduleFlags &flags) {
  ScheduleLayout out;
  out.capabilityClass = scheduleCapabilityClass(flags);
  const unsigned triggers = scheduleTriggerSet(out.capabilityClass);

  // The lower edge of the last placed row; the first header sits at the top.
  int last = kScheduleTopY + kRowPitch + kSectionGap;
  // The start value is set so that the first present header lands on kScheduleTopY: 1010 - 70 =
  // 940. Y decreases downward, since documents use a bottom-left origin.
  for (const Section &s : kSections) {
    if (!present(s, flags)) continue;
    last -= kRowPitch + kSectionGap;
    out.rowY[s.header] = last;
    if (enabled(s, flags)) {
      for (int k = 0; k < s.triggerCount; ++k) {
        const TriggerRow &t = s.triggers[k];
        // Continuous rows (trigger 0) always pass; the others need their bit in the class's mask.
        // For example, class 3 drops every temperature and PIR row.
        if (t.trigger != 0 && !(triggers & t.trigger)) continue;
        last -= kRowPitch;
        out.rowY[t.row] = last;
        // A trigger row and its box share one lower edge, so the box sits on its row.
        out.boxY[t.box] = last;
      }
    } else {
      last -= kRowPitch;
      out.rowY[s.notSupported] = last;
    }
  }
  // Worked example with every flag false: email header at 940, its not-supported row at 900,
  // speaker and NAS absent, SD header at 830, its not-supported row at 790, and the time period at
  // 720.
  out.rowY[ROW_TIME_PERIOD] = last - kRowPitch - kSectionGap;
  return out;
}

}  // namespace ostrel::panel
