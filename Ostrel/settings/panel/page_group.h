// How a group of camera-setting pages plugs into the panel's logic without touching its flow.
//
// The logic owns the navigation, the requests, the polls, the credentials and the messages. A
// page group owns what its pages show and what they write: it fills the page from an accepted
// read reply, and it turns "update", "ok" and "cancel" and the clicks on its own controls into
// page changes, messages or a write that it hands back to the host. Two groups exist: the
// network and admin pages (wired 10, Wi-Fi 11, advance 12, date/time 17, upgrade 18) and the
// alarm, storage and schedule pages (e-mail 13, speaker 14, SD card 15, scheduling 16,
// NAS/cloud 20). A group registers with SettingPanelLogic::addPageGroup; the first group that
// owns a page code gets its events.
//
// Every handler returns true when it dealt with the event; false lets the logic do its default
// (for most events: nothing).
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string_view>

#include "settings/core/settings_link.h"

class QAbstractButton;
class QWidget;

namespace ostrel::panel {

class SettingPanel;
class PanelNode;

// What a page group may ask of the panel's logic.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual SettingPanel &panel() = 0;
  virtual QString lookup(std::string_view key) const = 0;
  // The camera shown (may be null) and its ID ("" without a node).
  virtual PanelNode *node() const = 0;
  virtual QString camID() const = 0;
  // The credentials of the last administrator login ("null" for an empty user name).
  virtual QString adminUser() const = 0;
  virtual QString adminPassword() const = 0;
  // The page code of the open page (the last page read).
  virtual int replyType() const = 0;
  // The one-button alert with an already looked-up text.
  virtual void showAlertErrorMessage(const QString &text) = 0;
  // Starts the write exchange of the open page: the spinner turns, `request` goes out with the
  // camera's ID and the login's credentials filled in, and the write poll waits for the reply that
  // answers it (its message type + 1) for 30 ticks, then shows "update settings success" (with
  // the reboot note on the advance page), the reason-26 text or "update settings failed". The
  // caller fills the engine link's settings block first.
  virtual void startWrite(settings::SettingsRequest request) = 0;
  // Starts a read of the open page again (a reload or a sub-request of the page), answered by
  // `loaded` with the accepted reply's values when it succeeds; failures show the read poll's
  // messages. `budget` ticks (30 for most reads, 70 for the Wi-Fi join).
  virtual void startRead(settings::SettingsRequest request, int budget,
                         std::function<void(const QVariantMap &reply)> loaded) = 0;
  // Stops the running poll, if any, and hides the spinner.
  virtual void stopPoll() = 0;
};

// Buttons of the pages that have no tag of their own.
enum class PageButton {
  WifiIpSetting,
  SpeakerTest,
  TimePeriod,
  CheckFirmware,
  DeleteScheduleItem,
  CelsiusFahrenheit,
};

class PageGroup {
 public:
  virtual ~PageGroup() = default;
  // The page codes this group serves.
  virtual bool ownsPage(int page) const = 0;
  // An accepted read reply with response code 0 for `page`: fill the page and show its rows.
  virtual void load(int page, const QVariantMap &reply, PageHost &host) = 0;
  // The three action buttons on the camera-setting tab while `page` is the open page. "cancel"
  // comes after the logic hid the page title, "update" and "cancel".
  virtual bool updateClicked(int page, PageHost &host) { return (void)page, (void)host, false; }
  virtual bool doneClicked(int page, PageHost &host) { return (void)page, (void)host, false; }
  virtual bool cancelClicked(int page, PageHost &host) { return (void)page, (void)host, false; }
  // A clickable field of the camera-setting tab that is not a header or page item (tags 23, 33,
  // 35, 51, 61, 81, 82, 114, 115, 122), after the common steps of every click.
  virtual bool fieldClicked(int tag, QWidget *field, PageHost &host) {
    return (void)tag, (void)field, (void)host, false;
  }
  virtual bool checkClicked(QAbstractButton *box, PageHost &host) { return (void)box, (void)host, false; }
  // Combo boxes 40-43 (the night-mode ones, 0-4, are the video tab's).
  virtual bool comboChanged(int tag, int index, PageHost &host) { return (void)tag, (void)index, (void)host, false; }
  // Segment of the wired-state control (tag 0) or the chart's span (other tags).
  virtual bool segmentChanged(int tag, int segment, PageHost &host) {
    return (void)tag, (void)segment, (void)host, false;
  }
  virtual bool buttonClicked(PageButton which, PageHost &host) { return (void)which, (void)host, false; }
  virtual bool pickerChanged(const QDateTime &picked, PageHost &host) { return (void)picked, (void)host, false; }
};

}  // namespace ostrel::panel
