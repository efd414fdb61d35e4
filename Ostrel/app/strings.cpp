/*
 * Maps string keys to English display text through one static table of key and text pairs.
 * localized scans the table for an exact key match and returns its text. When no row matches it
 * returns the key itself, so an unknown key shows up as raw text rather than failing.
 * localizedWithAppName appends a space and the given name to that result. Placeholders in the
 * texts, such as %@ and %1, pass through unchanged; neither function fills them in.
 */
#include "app/strings.h"

namespace ostrel::app {

// One row per key, sorted by nothing but topic; the lookup is linear, the table is small and
// read a few times per window.
const StringRow kStringTable[] = {
    // Application menu and launch.
    {"about", "About"},
    {"quit", "Quit"},
    {"preference2", "Save Location…"},
    {"ok", "OK"},
    {"cancel", "Cancel"},
    {"Select", "Select"},
    // Top bar and wall buttons.
    {"mute", "Mute"},
    {"unmute", "Unmute"},
    {"all", "All functions"},
    {"oneChannel", "One channel"},
    {"fourChannel", "Four channels"},
    {"sixChannel", "Six channels"},
    {"fullScreen", "Full screen"},
    {"playback", "Playback"},
    {"Local Playback", "Local Playback"},
    // Storage folders.
    {"save location", "Save Location"},
    {"recording", "Recording"},
    {"snapshot", "Snapshot"},
    {"location", "Location…"},
    {"recording folder", "Recording folder"},
    {"snapshot folder", "Snapshot folder"},
    {"please disconnect all connection", "Please disconnect all cameras first."},
    // Camera tree and its menus.
    {"camera list", "Camera List"},
    {"auto search list", "Auto Search List"},
    {"auto search", "Auto Search"},
    {"web configure", "Web Configure"},
    {"new camera", "New Camera"},
    {"new folder", "New Folder"},
    {"rename folder", "Rename Folder"},
    {"delete folder", "Delete Folder"},
    {"delete camera", "Delete Camera"},
    {"edit camera", "Edit Camera"},
    {"play on selected window", "Play on Selected Window"},
    {"ID / Password setting", "ID / Password Setting"},
    {"video setting", "Video Setting"},
    {"night mode control", "Night Mode Control"},
    {"SD card playback", "SD Card Playback"},
    {"add window", "Add..."},
    {"camera ID", "Camera ID"},
    {"camera name", "Camera Name"},
    {"folder name", "Folder Name"},
    {"camera Name cannot be empty", "The camera name cannot be empty."},
    {"folder name cannot be empty", "The folder name cannot be empty."},
    {"this ID is already in the camera list.", "This ID is already in the camera list."},
    {"are you sure you want to delete camera", "Are you sure you want to delete the camera"},
    {"are you sure you want to delete folder", "Are you sure you want to delete the folder"},
    {"and all the cameras in it?", "and all the cameras in it?"},
    // Recordings.
    {"are you sure to delete the file %@ ?", "Are you sure you want to delete the file %@?"},
    {"the file %@ can not be deleted while is playing.", "The file %@ cannot be deleted while it is playing."},
    {"delete file success", "The file was deleted."},
    {"are you sure to delete the account '%@' ?", "Are you sure you want to remove the account '%@'?"},
    {"accounts", "Accounts"},
    {"xnvsdempty", "The SD card holds no recordings."},
    // Firmware and passwords.
    {"camera has new firmware", "The camera has new firmware"},
    {"available.Upgrade it now?", "available. Upgrade it now?"},
    {"update", "Update"},
    {"downloading", "Downloading"},
    {"finished", "Finished"},
    {"default password", "Default password"},
    {"Please change password to something other than", "Please change the password to something other than"},
    {"is unsecure, please change password now!", "is not secure, please change the password now!"},
    {"maxPasswordLengthIs", "The longest password allowed is"},
    {"play password", "Play password"},
    // Settings windows and pollers.
    {"get settings failed", "Reading the settings failed."},
    {"get night mode settings failed", "Reading the night-mode settings failed."},
    {"motion sensitivity", "Motion sensitivity"},
    {"indoor", "Indoor"},
    {"indoor + sunlight", "Indoor + sunlight"},
    {"wired", "Wired"},
    {"fixedIp", "Fixed IP"},
    {"PPP", "PPPoE"},
    {"alarm loop times", "Alarm loop times"},
    {"add schedule", "Add Schedule"},
    {"every day", "Every day"},
    {"every week", "Every week"},
    {"start time", "Start time"},
    {"time period", "Time period"},
    {"maximum", "Maximum"},
    {"minimum", "Minimum"},
    // The camera settings window's own keys.
    {"camera settings", "Camera Settings"},
    {"xnvIDPW", "ID/PW"},
    {"xnvStream", "Stream"},
    {"xnvVideo", "Video"},
    {"xnvCamera", "Camera"},
    {"xnvName", "Name"},
    {"xnvID", "Camera ID"},
    {"xnvPassword", "Password"},
    {"xnvBandwidth", "Bandwidth"},
    {"xnvAuto", "Auto"},
    {"xnvResolution", "Resolution"},
    {"xnvFrame rate", "Frame rate"},
    {"xnvMicrophone", "Microphone"},
    {"xnvVideo color", "Video color"},
    {"xnvBrightness", "Brightness"},
    {"xnvSharpness", "Sharpness"},
    {"xnvLow light sensitivity", "Low-light sensitivity"},
    {"xnvPlace", "Place"},
    {"xnvPreference", "Preference"},
    {"xnvTime display on video", "Time display on video"},
    {"xnvVideoFlip", "Flip video"},
    {"xnvStatus led", "Status LED"},
    {"xnvMotion sensitivity", "Motion sensitivity"},
    {"xnvCurrent status", "Current status"},
    {"xnvNumbers of IR LEDs", "Number of IR LEDs"},
    {"xnvMode", "Mode"},
    {"xnvnightmodeauto", "Auto"},
    {"xnvnightmodeschedule", "Schedule"},
    {"xnvnightmodemanual", "Manual"},
    {"xnvsdrecord", "Record"},
    {"is too long", "is too long"},
    // Pan/tilt and patrol.
    {"pan", "Pan"},
    {"speed", "Speed"},
    {"goto", "Go to"},
    {"stay time (sec)", "Stay time (s)"},
    // Process.
    {"already running", "Ostrel is already running"},
    {"port in use", "The loopback port %1 is in use; Ostrel cannot start."},
};
// The element count comes from the array itself, so adding or removing rows needs no other change.
const size_t kStringTableSize = sizeof kStringTable / sizeof kStringTable[0];

// The match is exact and case-sensitive, comparing the string_view with each C-string key; for
// example "location" gives "Location…", while "Location" matches no key. fromUtf8 keeps non-ASCII
// text such as that ellipsis intact.
QString localized(std::string_view key) {
  // The scan stops at the first matching row, so if a key appeared twice only its earlier text
  // would ever be returned; each lookup costs one pass over the table at most.
  for (size_t i = 0; i < kStringTableSize; ++i)
    if (key == kStringTable[i].key) return QString::fromUtf8(kStringTable[i].text);
  // The fallback decodes the key's bytes as UTF-8 using the explicit size, since a string_view
  // need not be null-terminated; for example localized("unknown key") returns "unknown key".
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// For example, key "already running" with name N gives "Ostrel is already running N"; an unknown
// key gives the key, a space, then the name.
QString localizedWithAppName(std::string_view key, const QString &appName) {
  // The space is added even when appName is empty, which leaves a trailing space.
  return localized(key) + QLatin1Char(' ') + appName;
}

}  // namespace ostrel::app
