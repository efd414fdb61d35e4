/*
 * Maps each request builder and sub-page to the local-protocol message type it sends, through a
 * table of routes, and derives from that the reply type an exchange waits for. EngineSettingsLink
 * is a single shared instance that hands each request to the engine link's own request functions,
 * chosen by builder, and passes result waits and their cancellation straight through. messageType,
 * replyType and describe all rest on the same table lookup, so a route added to the table changes
 * all three together.
 */
#include "settings/core/settings_link.h"

#include <iterator>

#include "link/result_wait.h"
#include "link/settings_requests.h"
#include "settings/core/dialogs.h"

namespace ostrel::settings {

namespace {

using B = Builder;

// Which request each builder sends; a row with sub-page -1 stands for every other sub-page.
constexpr BuilderRoute kRoutes[] = {
    {B::GetVideoSettings, -1, 11},
    {B::SetVideoSettings, -1, 13},
    {B::getNightModeSettings, -1, 39},
    {B::setNightModeSettings, -1, 41},
    {B::getInformation, -1, 94},
    {B::getNetworkSettings, 1, 96},
    {B::getNetworkSettings, 2, 100},
    {B::getNetworkSettings, 4, 100},
    {B::getNetworkSettings, 5, 150},
    {B::getNetworkSettings, -1, 104},
    {B::setNetworkSettings, 1, 98},
    {B::setNetworkSettings, 2, 102},
    {B::setNetworkSettings, 4, 102},
    {B::setNetworkSettings, 5, 102},
    {B::setNetworkSettings, 6, 152},
    {B::setNetworkSettings, -1, 106},
    {B::getScheduleSettings, 1, 108},
    {B::getScheduleSettings, 2, 120},
    {B::getScheduleSettings, 3, 116},
    {B::getScheduleSettings, 4, 112},
    {B::getScheduleSettings, 5, 146},
    {B::setScheduleSettings, 1, 110},
    {B::setScheduleSettings, 2, 122},
    {B::setScheduleSettings, 3, 118},
    {B::setScheduleSettings, 4, 114},
    {B::setScheduleSettings, 5, 148},
    {B::getAdminSettings, 1, 124},
    {B::getAdminSettings, 2, 128},
    {B::setAdminSettings, 1, 126},
    {B::setAdminSettings, 2, 130},
    {B::setAdminSettings, 3, 25},
    {B::setAdminSettings, 4, 126},
    {B::GetDropBoxSettings, -1, 160},
    {B::SetDropBoxSettings, -1, 162},
    {B::getPushAlarmSettings, -1, 138},
    {B::setPushAlarmSettings, -1, 140},
    {B::reboot, -1, 132},
    {B::getAllSupportedTypes, -1, 88},
    {B::GetTemperatureRecord, -1, 158},
};

// The upgrade is the only route whose reply is not its request type plus one; it is the route of
// setAdminSettings sub-page 3.
constexpr int kUpgradeRequest = 25;
constexpr int kUpgradeReply = 26;

}  // namespace

// Every row is scanned: an exact sub-page returns at once, and a -1 row is only remembered. For
// example, getNetworkSettings sub-page 2 gives 100, sub-page 3 falls back to 104, and
// getScheduleSettings sub-page 6 has no -1 row and gives -1.
int MessageTypeFor(Builder builder, int subPage) {
  int fallback = -1;
  for (const BuilderRoute &r : kRoutes) {
    if (r.builder != builder) continue;
    if (r.subPage == subPage) return r.messageType;
    if (r.subPage == -1) fallback = r.messageType;
  }
  return fallback;
}

int SettingsRequest::messageType() const { return MessageTypeFor(builder, subPage); }

// A -1 from the lookup stays -1 rather than becoming 0. Otherwise 96 gives 97 and 25 gives 26.
int SettingsRequest::replyType() const {
  const int type = messageType();
  if (type < 0) return -1;
  return type == kUpgradeRequest ? kUpgradeReply : type + 1;
}

// These are the same three builders that send() calls with the camera ID alone.
bool SettingsRequest::carriesCredentials() const {
  switch (builder) {
    case B::GetVideoSettings:
    case B::getNightModeSettings:
    case B::GetTemperatureRecord:
      return false;
    default:
      return true;
  }
}

// The credentials are never written out, only Credentials::kLogText in their place. A sub-page
// without a route shows as "request -1".
std::string SettingsRequest::describe() const {
  std::string s = "request " + std::to_string(messageType()) + " sub-page " + std::to_string(subPage) + " for " +
                  camID.toStdString();
  if (carriesCredentials()) s += std::string(", user ") + Credentials::kLogText + " password " + Credentials::kLogText;
  return s;
}

// A function-local static, built on first use and shared by every caller.
EngineSettingsLink &EngineSettingsLink::instance() {
  static EngineSettingsLink link;
  return link;
}

// Only the network, schedule and admin builders take the sub-page, and only setAdminSettings and
// SetDropBoxSettings take `flag`. Each builder's result is returned as it is.
int EngineSettingsLink::send(const SettingsRequest &r) {
  const std::string id = r.camID.toStdString();
  const std::string user = r.user.toStdString();
  const std::string pass = r.password.toStdString();
  switch (r.builder) {
    case B::GetVideoSettings: return link::GetVideoSettings(id);
    case B::SetVideoSettings: return link::SetVideoSettings(id, user, pass);
    case B::getNightModeSettings: return link::getNightModeSettings(id);
    case B::setNightModeSettings: return link::setNightModeSettings(id, user, pass);
    case B::getInformation: return link::otherSettings_getInformation(id, user, pass);
    case B::getNetworkSettings: return link::otherSettings_getNetworkSettings(id, user, pass, r.subPage);
    case B::setNetworkSettings: return link::otherSettings_setNetworkSettings(id, user, pass, r.subPage);
    case B::getScheduleSettings: return link::otherSettings_getScheduleSettings(id, user, pass, r.subPage);
    case B::setScheduleSettings: return link::otherSettings_setScheduleSettings(id, user, pass, r.subPage);
    case B::getAdminSettings: return link::otherSettings_getAdminSettings(id, user, pass, r.subPage);
    case B::setAdminSettings: return link::otherSettings_setAdminSettings(id, user, pass, r.subPage, r.flag);
    case B::GetDropBoxSettings: return link::otherSettings_GetDropBoxSettings(id, user, pass);
    case B::SetDropBoxSettings: return link::otherSettings_SetDropBoxSettings(id, user, pass, r.flag);
    case B::getPushAlarmSettings: return link::otherSettings_getPushAlarmSettings(id, user, pass);
    case B::setPushAlarmSettings: return link::otherSettings_setPushAlarmSettings(id, user, pass);
    case B::reboot: return link::otherSettings_reboot(id, user, pass);
    case B::getAllSupportedTypes: return link::otherSettings_getAllSupportedTypes(id, user, pass);
    case B::GetTemperatureRecord: return link::GetTemperatureRecord(id);
  }
  // Reached only for a value outside the enumerators, which then fails the same way as a link that
  // is down.
  return -1;
}

// The wait's id comes straight from the link, so cancelWait needs that same id.
uint64_t EngineSettingsLink::waitForResult(const std::vector<uint8_t> &replyTypes, int window,
                                           std::function<void(int)> done) {
  return link::InternalSignalReceiver(replyTypes, window, std::move(done));
}

bool EngineSettingsLink::cancelWait(uint64_t id) { return link::CancelWait(id); }

}  // namespace ostrel::settings
