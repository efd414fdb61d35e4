// The settings core's door to the engine link: one request value naming the builder, its camera,
// the administrator credentials and the sub-page, sent through the link's request builders
// (link/settings_requests.h), and the link's result waits (link/result_wait.h) for the video
// settings. Pages fill the link's settings blocks (link/settings_blocks.h) before a write; the
// builders read them when the request is sent.
//
// Tests replace the link with FakeSettingsLink (tests/ostrel/settings_fakes.h), which records
// each request and the block fields its builder would read.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::settings {

// The request builders of the engine link that the settings windows use.
enum class Builder : uint8_t {
  GetVideoSettings,             // 11, reply 12 through a result wait
  SetVideoSettings,             // 13, reply 14 through a result wait
  getNightModeSettings,         // 39/40, no credentials
  setNightModeSettings,         // 41/42
  getInformation,               // 94/95
  getNetworkSettings,           // sub-page 1: 96, 2 and 4: 100, 5: 150, other: 104
  setNetworkSettings,           // sub-page 1: 98, 2, 4 and 5: 102, 6: 152, other: 106
  getScheduleSettings,          // sub-page 1: 108, 2: 120, 3: 116, 4: 112, 5: 146
  setScheduleSettings,          // sub-page 1: 110, 2: 122, 3: 118, 4: 114, 5: 148
  getAdminSettings,             // sub-page 1: 124, 2: 128
  setAdminSettings,             // sub-page 1 and 4: 126, 2: 130, 3: 25 (the upgrade; `flag` 1 = address)
  GetDropBoxSettings,           // 160/161
  SetDropBoxSettings,           // 162/163 (`flag` 1 = with the token)
  getPushAlarmSettings,         // 138/139, the credential probe
  setPushAlarmSettings,         // 140/141
  reboot,                       // 132/133
  getAllSupportedTypes,         // 88/89
  GetTemperatureRecord,         // 158/159, no credentials
};

struct SettingsRequest {
  Builder builder = Builder::getInformation;
  QString camID;
  QString user;      // already "null" when the prompt's field was empty
  QString password;
  int subPage = 0;
  int flag = 0;

  // The local-protocol message type the builder sends for this sub-page; -1 for a sub-page the
  // builder has no request for.
  int messageType() const;
  // The reply that answers it: message type + 1 (26 for the upgrade request 25); -1 when none.
  int replyType() const;
  // Whether the builder sends the credentials (the logs show them as "***" either way).
  bool carriesCredentials() const;
  // "request 96 sub-page 1 for 123456789, user ***" — for log lines.
  std::string describe() const;
};

// Message type and sub-page (-1: any other sub-page) of each builder, as data.
struct BuilderRoute {
  Builder builder;
  int subPage;
  int messageType;
};
int MessageTypeFor(Builder builder, int subPage);

class SettingsLink {
 public:
  virtual ~SettingsLink() = default;
  // Sends the request; the builder's result (bytes sent, -1 while the link is down or for a
  // sub-page without a request).
  virtual int send(const SettingsRequest &request) = 0;
  // Registers a wait for one of `replyTypes` on `window` before the request goes out; `done`
  // runs once on the GUI thread with the result (result_wait.h lists the values; -1 on the
  // link's time-out). Returns the wait's id.
  virtual uint64_t waitForResult(const std::vector<uint8_t> &replyTypes, int window, std::function<void(int)> done) = 0;
  // Ends a wait without calling its `done`; false when it had ended.
  virtual bool cancelWait(uint64_t id) = 0;
};

// The real engine link: link/settings_requests.h and link/result_wait.h.
class EngineSettingsLink : public SettingsLink {
 public:
  static EngineSettingsLink &instance();
  int send(const SettingsRequest &request) override;
  uint64_t waitForResult(const std::vector<uint8_t> &replyTypes, int window, std::function<void(int)> done) override;
  bool cancelWait(uint64_t id) override;
};

}  // namespace ostrel::settings
