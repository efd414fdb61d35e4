/*
 * Turns a click on one of the panel's check boxes into changes to AlarmPagesState and a PageView
 * to apply. Trigger and weekday boxes of the schedule editor change the editor's bits directly.
 * Every other box is looked up in kRows. The first row that matches the box and the click's
 * direction sets one flag, unticks partner boxes and clears their flags, and ticks boxes that must
 * stay on. The row then adds its effect's view and may chain a click on another box. The file also
 * builds the Wi-Fi IP-setting view and stores the speaker test's bytes in the shared settings
 * block.
 */
#include "settings/pages/interlocks.h"

#include <algorithm>
#include <cstdio>

#include "link/settings_blocks.h"

namespace ostrel::pages {

using panel::Collection;

namespace {

// U and T pad their lists with kNoBox to fixed sizes of three and two, so every row fills its
// arrays, and the padding is skipped when a click is applied.
constexpr std::array<Box, 3> U(Box a = kNoBox, Box b = kNoBox, Box c = kNoBox) { return {a, b, c}; }
constexpr std::array<Box, 2> T(Box a = kNoBox, Box b = kNoBox) { return {a, b}; }
// As a row's value, S means the flag takes the click's new state, 1 or 0.
constexpr int S = kFromState;
using B = Box;
using F = Flag;
using E = Effect;
using W = When;

// Only the first row whose box matches and whose when accepts the click is used, so each box has
// either one Any row or one On row and one Off row. A radio-like row ticks its own box. Unticking
// SdAlways therefore leaves it ticked, with recording type 2. SdRecord's On row chains a click on
// SdAlways, which starts recording as always-on.
constexpr InterlockRow kRows[] = {
    // box                 when    flag               value untick                                    tick                         effect               then
    {B::Microphone,        W::Any, F::Microphone,     S, U(), T(), E::None, kNoBox},
    {B::TimeDisplay,       W::Any, F::Osd,            S, U(), T(), E::None, kNoBox},
    {B::VideoFlip,         W::Any, F::Flip,           S, U(), T(), E::None, kNoBox},
    {B::Auto,              W::On,  F::Auto,           1, U(), T(), E::AutoOn, kNoBox},
    {B::Auto,              W::Off, F::Auto,           0, U(), T(), E::AutoOff, kNoBox},
    {B::Wifi,              W::On,  F::Wifi,           1, U(), T(), E::WifiOn, kNoBox},
    {B::Wifi,              W::Off, F::Wifi,           0, U(), T(), E::WifiOff, kNoBox},
    {B::Pppoe,             W::Any, F::Pppoe,          S, U(), T(), E::PppoeRows, kNoBox},
    {B::DaylightSaving,    W::Any, F::Dst,            S, U(), T(), E::DstRows, kNoBox},
    // e-mail
    {B::EmailTrigger,      W::Any, F::EmailTrigger,   S, U(), T(), E::EmailTriggerRows, kNoBox},
    {B::EmailMotion,       W::On,  F::EmailMotion,    1, U(B::EmailSchedule), T(), E::None, kNoBox},
    {B::EmailMotion,       W::Off, F::EmailMotion,    0, U(), T(), E::None, kNoBox},
    {B::EmailPir,          W::On,  F::EmailPir,       1, U(B::EmailSchedule), T(), E::None, kNoBox},
    {B::EmailPir,          W::Off, F::EmailPir,       0, U(), T(), E::None, kNoBox},
    {B::EmailSchedule,     W::On,  F::EmailSchedule,  1, U(B::EmailMotion, B::EmailPir), T(), E::None, kNoBox},
    {B::EmailSchedule,     W::Off, F::EmailSchedule,  0, U(), T(), E::None, kNoBox},
    {B::SendEmail,         W::Any, F::SendEmail,      S, U(), T(), E::SendEmailRows, kNoBox},
    {B::UseDefaultSmtp,    W::Any, F::None,           S, U(), T(), E::SmtpRows, kNoBox},
    // speaker
    {B::SpeakerMotion,     W::On,  F::SpeakerMotion,  1, U(B::SpeakerSchedule, B::SpeakerDisable), T(), E::None, kNoBox},
    {B::SpeakerMotion,     W::Off, F::SpeakerMotion,  0, U(), T(), E::None, kNoBox},
    {B::SpeakerPir,        W::On,  F::SpeakerPir,     1, U(B::SpeakerSchedule, B::SpeakerDisable), T(), E::None, kNoBox},
    {B::SpeakerPir,        W::Off, F::SpeakerPir,     0, U(), T(), E::None, kNoBox},
    {B::SpeakerSchedule,   W::On,  F::SpeakerSchedule,1, U(B::SpeakerMotion, B::SpeakerPir, B::SpeakerDisable), T(), E::None, kNoBox},
    {B::SpeakerSchedule,   W::Off, F::SpeakerSchedule,0, U(), T(), E::None, kNoBox},
    {B::SpeakerDisable,    W::On,  F::SpeakerDisable, 1, U(B::SpeakerMotion, B::SpeakerPir, B::SpeakerSchedule), T(), E::None, kNoBox},
    {B::SpeakerDisable,    W::Off, F::SpeakerDisable, 0, U(), T(), E::None, kNoBox},
    // SD card
    {B::SdRecord,          W::On,  F::None,           S, U(), T(), E::SdOn, B::SdAlways},
    {B::SdRecord,          W::Off, F::SdRecordingType,0, U(B::SdAlways, B::SdSchedule), T(), E::SdOff, kNoBox},
    {B::SdAlways,          W::Any, F::SdRecordingType,2, U(B::SdSchedule), T(B::SdAlways), E::None, kNoBox},
    {B::SdSchedule,        W::Any, F::SdRecordingType,1, U(B::SdAlways), T(B::SdSchedule), E::None, kNoBox},
    {B::SdCircular,        W::On,  F::SdCircular,     1, U(B::SdStop), T(), E::None, kNoBox},
    {B::SdCircular,        W::Off, F::None,           S, U(), T(B::SdCircular), E::None, kNoBox},
    {B::SdStop,            W::On,  F::SdCircular,     0, U(B::SdCircular), T(), E::None, kNoBox},
    {B::SdStop,            W::Off, F::None,           S, U(), T(B::SdStop), E::None, kNoBox},
    // NAS / cloud
    {B::Dropbox,           W::Any, F::CloudSelect,    1, U(B::Nas), T(B::Dropbox), E::NasDropbox, kNoBox},
    {B::Nas,               W::Any, F::CloudSelect,    0, U(B::Dropbox), T(B::Nas), E::NasNas, kNoBox},
    {B::NasAlways,         W::Any, F::CloudRecording, 2, U(B::NasSchedule), T(B::NasAlways), E::None, kNoBox},
    {B::NasSchedule,       W::Any, F::CloudRecording, 1, U(B::NasAlways), T(B::NasSchedule), E::None, kNoBox},
    {B::NasCircular,       W::Any, F::CloudFull,      1, U(B::NasStop), T(B::NasCircular), E::None, kNoBox},
    {B::NasStop,           W::Any, F::CloudFull,      0, U(B::NasCircular), T(B::NasStop), E::None, kNoBox},
    {B::ByDays,            W::Any, F::CloudFull,      2, U(B::ByDiskSpace, B::NasCircular, B::NasStop), T(B::ByDays), E::NasByDays, kNoBox},
    // Disk space always ends on a full option the page can show: circular, as a fresh load would.
    {B::ByDiskSpace,       W::Any, F::CloudFull,      1, U(B::ByDays, B::NasStop), T(B::ByDiskSpace, B::NasCircular), E::NasByDisk, kNoBox},
    {B::NasRecord,         W::On,  F::None,           S, U(), T(), E::NasOn, B::NasAlways},
    {B::NasRecord,         W::Off, F::CloudRecording, 0, U(B::NasAlways, B::NasSchedule), T(), E::NasOff, kNoBox},
};

void setFlag(AlarmPagesState &s, Flag f, int v) {
  // Yes-or-no flags take v != 0, and the numeric ones take v itself. For example, a click on
  // SdSchedule sets sd.recordingType to 1. F::None changes nothing, as for UseDefaultSmtp.
  const bool on = v != 0;
  switch (f) {
    case F::None: break;
    case F::EmailTrigger: s.email.emailTriggerOn = on; break;
    case F::SendEmail: s.email.sendEmailOn = on; break;
    case F::EmailMotion: s.email.motionTriggerOn = on; break;
    case F::EmailPir: s.email.pirTriggerOn = on; break;
    case F::EmailSchedule: s.email.scheduleTriggerOn = on; break;
    case F::SpeakerMotion: s.speaker.motionTriggerOn = on; break;
    case F::SpeakerPir: s.speaker.pirTriggerOn = on; break;
    case F::SpeakerSchedule: s.speaker.scheduleTriggerOn = on; break;
    case F::SpeakerDisable: s.speaker.speakerAlarmDisableOn = on; break;
    case F::SdRecordingType: s.sd.recordingType = v; break;
    case F::SdCircular: s.sd.isCircularWhenFull = on; break;
    case F::CloudSelect: s.cloud.cloudSelect = v; break;
    case F::CloudRecording: s.cloud.cloudRecordingOption = v; break;
    case F::CloudFull: s.cloud.cloudFullOption = v; break;
    case F::Auto: s.other.isAutoEnabled = on; break;
    case F::Microphone: s.other.microphoneEnabled_Video = v; break;
    case F::Osd: s.other.isOSDEnabled = on; break;
    case F::Flip: s.other.videoFlipEnabled_Video = v; break;
    case F::Wifi: s.other.wifiEnabled = on; break;
    case F::Pppoe: s.other.pppoe_enabled = on; break;
    case F::Dst: s.other.dst_enabled = on; break;
  }
}

// The flag an unticked partner clears with itself: only the boxes whose flag is their own tick.
Flag partnerFlag(Box b) {
  // SD and NAS partners return None here because their row's own value has already set the shared
  // numeric flag. For example, a click on SdAlways sets the type to 2 while it unticks SdSchedule.
  switch (b) {
    case B::EmailMotion: return F::EmailMotion;
    case B::EmailPir: return F::EmailPir;
    case B::EmailSchedule: return F::EmailSchedule;
    case B::SpeakerMotion: return F::SpeakerMotion;
    case B::SpeakerPir: return F::SpeakerPir;
    case B::SpeakerSchedule: return F::SpeakerSchedule;
    case B::SpeakerDisable: return F::SpeakerDisable;
    default: return F::None;
  }
}

// Runs after the row has set its flag, so the loaders read the new state. For example,
// EmailTriggerRows sees the emailTriggerOn just written. Wi-Fi effects set fields of r and add no
// view.
PageView effectView(Effect e, bool newState, AlarmPagesState &s, const InterlockContext &ctx, InterlockResult &r) {
  PageView v;
  switch (e) {
    case E::None: break;
    case E::EmailTriggerRows: v = emailRowsView(s.email.emailTriggerOn, s.email.sendEmailOn, ctx.pirSupported); break;
    case E::SendEmailRows:
      // Only the last four rows of the e-mail list follow the send-e-mail box.
      for (int i = int(panel::kEmailAlarmSize) - 4; i < int(panel::kEmailAlarmSize); ++i)
        v.field(Collection::emailAlarmItemArray, i).shown = newState;
      break;
    case E::SmtpRows:
      // Ticking the default SMTP box hides every SMTP row from index 2 onward, and unticking it
      // shows them again.
      for (int i = 2; i < int(panel::kSmtpSize); ++i) v.field(Collection::SMTPItemArray, i).shown = !newState;
      break;
    case E::SdOn: v = sdRecordingLayout(true); break;
    case E::SdOff: v = sdRecordingLayout(false); break;
    case E::NasOn: v = nasLayout(true, s.cloud.byDays()); break;
    case E::NasOff: v = nasLayout(false, s.cloud.byDays()); break;
    case E::NasDropbox:
    case E::NasNas:
      // When nasStateText gives nothing, the state text already shown stays.
      s.cloud.stateText =
          nasStateText(s.cloud.cloudSelect, s.cloud.cloudStatus, s.cloud.cloudRecordingOption, ctx.tr)
              .value_or(s.cloud.stateText);
      v = nasStoreView(s.cloud, ctx.tr);
      break;
    case E::NasByDays:
    case E::NasByDisk:
      // Both full-option boxes rebuild the full-option rows and the rows below them, so switching
      // between days and disk space moves the rows below into place.
      v = nasFullOptionRows(s.cloud);
      v.append(nasRowsBelow(s.cloud.recordingOn(), s.cloud.byDays()));
      break;
    case E::AutoOn:
    case E::AutoOff: {
      const bool on = e == E::AutoOn;
      // Auto hides stream rows 4 to 7. It also moves the microphone box and rows 8 and 9 up to y
      // 420, or back down to 340 when Auto is off.
      for (int i = 4; i <= 7; ++i) v.field(Collection::streamSettingTable, i).shown = !on;
      const double y = on ? 420 : 340;
      v.box(B::Microphone).frame = panel::SpecFrame{170, y, 90, 40};
      v.field(Collection::streamSettingTable, 8).frame = panel::SpecFrame{30, y, 200, 40};
      v.field(Collection::streamSettingTable, 9).frame = panel::SpecFrame{110, y, 90, 40};
      break;
    }
    case E::PppoeRows:
      for (int i = 2; i < int(panel::kAdvanceSize); ++i) v.field(Collection::advanceItemArray, i).shown = newState;
      break;
    case E::DstRows:
      for (int i = 1; i < int(panel::kTimeZoneRowSize); ++i) v.field(Collection::timeZoneItemArray, i).shown = newState;
      break;
    case E::WifiOn:
      // Turning Wi-Fi on asks the caller for a scan, and turning it off asks for the list to be
      // hidden. Both cases clear the test mark.
      s.other.isWifiTest = false;
      r.wifiOnByte = 1;
      r.startWifiScan = true;
      break;
    case E::WifiOff:
      s.other.isWifiTest = false;
      r.wifiOnByte = 0;
      r.hideWifiList = true;
      break;
  }
  return v;
}

// Sections of the schedule editor whose continuous box excludes the triggered ones.
struct RecordingSection {
  // A trigger-box index from panel::TriggerBox.
  int continuous;
  std::array<int, 3> triggered;
};
// The trigger boxes of the editor that cannot stay ticked together with their section's continuous
// box.
constexpr RecordingSection kRecordingSections[] = {
    {panel::BOX_NAS_CONTINUOUS, {panel::BOX_NAS_MOTION, panel::BOX_NAS_PIR, panel::BOX_NAS_TEMPERATURE}},
    {panel::BOX_SD_CONTINUOUS, {panel::BOX_SD_MOTION, panel::BOX_SD_PIR, panel::BOX_SD_TEMPERATURE}},
};

void editorBox(int index, bool on, EditorBits &bits, PageView &v) {
  // Sets or clears the box's bit. An untick touches nothing else. On a tick, a continuous box
  // clears and unticks the triggered boxes of its section, and a triggered box clears the
  // continuous one. For example, ticking BOX_SD_CONTINUOUS clears the SD motion, PIR and
  // temperature bits and leaves the NAS section as it is. An index in neither section changes only
  // its own bit.
  const uint32_t bit = panel::kTriggerBoxBit[size_t(index)];
  if (on) bits.eventAction |= bit;
  else bits.eventAction &= ~bit;
  if (!on) return;
  for (const RecordingSection &sec : kRecordingSections) {
    auto clear = [&](int i) {
      bits.eventAction &= ~panel::kTriggerBoxBit[size_t(i)];
      v.box(triggerBox(i)).checked = false;
    };
    if (index == sec.continuous) {
      for (int i : sec.triggered) clear(i);
    } else if (std::find(sec.triggered.begin(), sec.triggered.end(), index) != sec.triggered.end()) {
      clear(sec.continuous);
    }
  }
}

}  // namespace

// Gives the rows out read-only, so each row can be checked as a table.
std::span<const InterlockRow> interlockTable() { return kRows; }

InterlockResult checkButtonClicked(Box box, bool newState, AlarmPagesState &state, const InterlockContext &ctx) {
  InterlockResult r;
  // Editor boxes return before the Wi-Fi check and the table, and the rows never name them.
  if (isTriggerBox(box)) {
    editorBox(static_cast<int>(box) - static_cast<int>(Box::Trigger0), newState, state.editor, r.view);
    return r;
  }
  if (isWeekdayBox(box)) {
    const uint8_t bit = panel::kWeekDayBit[size_t(static_cast<int>(box) - static_cast<int>(Box::Weekday0))];
    // For example, ticking the box at Weekday0 + 1 ORs in kWeekDayBit[1], and unticking it clears
    // only that bit.
    state.editor.weekDayFlag = newState ? (state.editor.weekDayFlag | bit) : (state.editor.weekDayFlag & ~bit);
    return r;
  }
  // A scan or join test owns the Wi-Fi state while it runs: the click is taken back.
  if (box == B::Wifi && ctx.progressVisible) {
    // No flag changes. The view ticks the box back to how it was, and undone tells the caller the
    // click was taken back.
    r.undone = true;
    r.view.box(B::Wifi).checked = !newState;
    return r;
  }
  for (const InterlockRow &row : kRows) {
    if (row.box != box) continue;
    if (row.when == W::On && !newState) continue;
    if (row.when == W::Off && newState) continue;
    setFlag(state, row.flag, row.value == kFromState ? int(newState) : row.value);
    for (Box p : row.untick) {
      if (p == kNoBox) continue;
      r.view.box(p).checked = false;
      // The partner's flag is cleared as well as its tick, so the state matches what the view
      // shows.
      setFlag(state, partnerFlag(p), 0);
    }
    for (Box t : row.tick)
      if (t != kNoBox) r.view.box(t).checked = true;
    // The effect's view is appended after the tick and untick operations, so its operations on the
    // same control win.
    r.view.append(effectView(row.effect, newState, state, ctx, r));
    if (row.then != kNoBox) {
      // The chained click runs as a tick through this same function, and its view comes after this
      // row's, so its operations win. Only its view is kept. Any Wi-Fi requests it sets are
      // dropped.
      InterlockResult then = checkButtonClicked(row.then, true, state, ctx);
      r.view.append(then.view);
    }
    return r;
  }
  // A box that has no row for this direction only logs its name and returns an empty result.
  std::printf("settings panel: a click on %s changes nothing\n", boxName(box));
  return r;
}

PageView wifiIPSettingView() {
  PageView v;
  // Hides every Wi-Fi network row and the Wi-Fi box itself.
  for (int i = 0; i < int(panel::kWifiNetworkSize); ++i) v.field(Collection::wifiNetworkItemArray, i).shown = false;
  v.box(B::Wifi).shown = false;
  return v;
}

SpeakerTestWrite speakerTestWrite(const SpeakerState &s) {
  // Keeps the low byte of the trigger types and the loop times. For example, 0x1234 becomes 0x34.
  // The test flag is always 1.
  return {static_cast<uint8_t>(s.trigger_types & 0xFF), static_cast<uint8_t>(s.loop_times & 0xFF), 1};
}

void commitSpeakerTest(const SpeakerTestWrite &w) {
  // Only stores the three bytes in the shared block. Nothing in this function sends them.
  link::gOtherSettings_schedule.speaker_trigger = w.trigger;
  link::gOtherSettings_schedule.speaker_loop_times = w.loopTimes;
  link::gOtherSettings_schedule.speaker_third = w.testFlag;
}

}  // namespace ostrel::pages
