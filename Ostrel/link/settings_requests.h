// Camera settings reads and writes. A page fills the settings block (settings_blocks.h), then
// calls the builder with the camera ID, the camera's admin user name and password and, for the
// grouped requests, a sub-page code. A read names the values it wants with placeholder TLVs; a
// write copies the block's fields. Every builder sends one datagram and returns the send result
// (-1 before InitOSR, or for a sub-page it does not know where the table has no catch-all).
//
// The video and mobile-stream replies come back into the settings record and end a result wait
// (result_wait.h); every other reply goes to the shared model.
#pragma once

#include <string_view>

namespace ostrel::link {

// Video, mobile-stream and night-mode settings.
int GetVideoSettings(std::string_view camID);
int SetVideoSettings(std::string_view camID, std::string_view user, std::string_view password);
int Get3GPPSettings(std::string_view camID);
int Set3GPPSettings(std::string_view camID, std::string_view user, std::string_view password);
int getNightModeSettings(std::string_view camID);
int setNightModeSettings(std::string_view camID, std::string_view user, std::string_view password);

// The any-settings requests.
int otherSettings_getInformation(std::string_view camID, std::string_view user, std::string_view password);
// 1 wired, 2 Wi-Fi, 4 Wi-Fi with an access-point scan, 5 extended; any other code PPPoE.
int otherSettings_getNetworkSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int subPage);
// 1 wired, 2 and 4 Wi-Fi, 5 Wi-Fi addresses, 6 extended; any other code PPPoE.
int otherSettings_setNetworkSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int subPage);
// 1 motion and e-mail alarm, 2 schedules, 3 SD card, 4 digital input and output, 5 speaker alarm.
int otherSettings_getScheduleSettings(std::string_view camID, std::string_view user, std::string_view password,
                                      int subPage);
int otherSettings_setScheduleSettings(std::string_view camID, std::string_view user, std::string_view password,
                                      int subPage);
// 1 login account, 2 time.
int otherSettings_getAdminSettings(std::string_view camID, std::string_view user, std::string_view password,
                                   int subPage);
// 1 login account, 2 time zone, 3 firmware upgrade (window 0; `useFirmwareAddress` picks the
// download address over the FTP server), 4 the video password only.
int otherSettings_setAdminSettings(std::string_view camID, std::string_view user, std::string_view password,
                                   int subPage, int useFirmwareAddress);
int otherSettings_GetDropBoxSettings(std::string_view camID, std::string_view user, std::string_view password);
int otherSettings_SetDropBoxSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int sendToken);
int otherSettings_getPushAlarmSettings(std::string_view camID, std::string_view user, std::string_view password);
int otherSettings_setPushAlarmSettings(std::string_view camID, std::string_view user, std::string_view password);
int otherSettings_reboot(std::string_view camID, std::string_view user, std::string_view password);
int otherSettings_getAllSupportedTypes(std::string_view camID, std::string_view user, std::string_view password);
int SetEmailAlarmSettings(std::string_view camID, std::string_view user, std::string_view password);
int GetEmailAlarmOnOff(std::string_view camID);
int GetTemperatureRecord(std::string_view camID);

}  // namespace ostrel::link
