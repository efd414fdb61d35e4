// What a click on a page's check box does: the page's working flags, the boxes that exclude each
// other, and the rows that follow the box. One table row per box and new state; a handful of
// effects compute the row views, shared with the page loaders. Nothing here sends anything; the
// speaker test's block write is here too, and the caller sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "settings/pages/alarm_loaders.h"
#include "settings/pages/alarm_view.h"
#include "settings/pages/nas_page.h"

namespace ostrel::pages {

// Flags of the boxes outside the alarm pages that share the click handler.
struct OtherBoxFlags {
  bool isAutoEnabled = false;
  int microphoneEnabled_Video = 0;
  bool isOSDEnabled = false;
  int videoFlipEnabled_Video = 0;
  bool wifiEnabled = false;
  bool isWifiTest = false;
  bool pppoe_enabled = false;
  bool dst_enabled = false;
};

// The schedule editor's working bits, as far as its boxes change them.
struct EditorBits {
  uint32_t eventAction = 0;
  uint8_t weekDayFlag = 0;
};

struct AlarmPagesState {
  EmailState email;
  SpeakerState speaker;
  SdState sd;
  CloudState cloud;
  EditorBits editor;
  OtherBoxFlags other;
};

struct InterlockContext {
  bool pirSupported = false;
  bool progressVisible = false;  // a Wi-Fi scan or test is running
  Lookup tr;
};

struct InterlockResult {
  PageView view;
  bool undone = false;                 // the click was taken back: the box returns to `!newState`
  std::optional<uint8_t> wifiOnByte;   // to store in the network block's `wifiOn`
  bool startWifiScan = false;
  bool hideWifiList = false;
};

// The flags a box writes (a table column).
enum class Flag : uint8_t {
  None, EmailTrigger, SendEmail, EmailMotion, EmailPir, EmailSchedule, SpeakerMotion, SpeakerPir, SpeakerSchedule,
  SpeakerDisable, SdRecordingType, SdCircular, CloudSelect, CloudRecording, CloudFull, Auto, Microphone, Osd, Flip,
  Wifi, Pppoe, Dst,
};

// Row views the table's rows end with.
enum class Effect : uint8_t {
  None, EmailTriggerRows, SendEmailRows, SmtpRows, SdOn, SdOff, NasOn, NasOff, NasDropbox, NasNas, NasByDays,
  NasByDisk, AutoOn, AutoOff, PppoeRows, DstRows, WifiOn, WifiOff,
};

enum class When : uint8_t { On, Off, Any };

inline constexpr int kFromState = -1;
inline constexpr Box kNoBox = Box::Count;

struct InterlockRow {
  Box box;
  When when;
  Flag flag;
  int value;                   // kFromState: the box's new state
  std::array<Box, 3> untick;   // partners unticked; their own flags are cleared with them
  std::array<Box, 2> tick;     // ticked (a radio box clicked while ticked stays ticked)
  Effect effect;
  Box then;                    // acts afterwards as a click (on) on this box
};

std::span<const InterlockRow> interlockTable();

// `newState` is the state the click gave the box.
InterlockResult checkButtonClicked(Box box, bool newState, AlarmPagesState &state, const InterlockContext &ctx);

// The Wi-Fi page's IP-settings button: what it hides (the caller then loads the wired page with
// the Wi-Fi addresses).
PageView wifiIPSettingView();

// The speaker test's write: trigger, loop count and the test flag, from the loaded values.
struct SpeakerTestWrite {
  uint8_t trigger, loopTimes, testFlag;
};
SpeakerTestWrite speakerTestWrite(const SpeakerState &s);
// Puts it into the schedule block; the caller sends sub-page 5 and starts no poll.
void commitSpeakerTest(const SpeakerTestWrite &w);

}  // namespace ostrel::pages
