// A recording PanelLogic for the panel's tests: every call is kept, in order, as one line of text
// ("textFiledClicked 23", "changeStep 0 1", ...), so a test states the calls it expects as a list.
#pragma once

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "settings/panel/panel_logic.h"
#include "settings/panel/panel_tag.h"

namespace ostrel::panel::testing {

class FakePanelLogic : public PanelLogic {
 public:
  std::vector<std::string> calls;
  // The objects the click handlers were given, same order as their lines in `calls`.
  std::vector<QObject *> senders;
  std::vector<link::SettingsTicket> tickets;
  QStringList zones = {"(GMT-12:00) Kwajalein", "(GMT+00:00) London", "(GMT+13:00) Nukualofa"};
  // Runs inside getVideoSetting, so a test can look at the panel at that moment.
  std::function<void()> onGetVideoSetting;

  void textFiledClicked(QWidget *field) override {
    record("textFiledClicked " + std::to_string(field ? panelTag(field) : -1), field);
  }
  void checkButtonClicked(QAbstractButton *box) override {
    record("checkButtonClicked " + (box ? box->objectName().toStdString() : std::string("?")), box);
  }
  void settingViewButtonClicked(QAbstractButton *button) override {
    record("settingViewButtonClicked " + (button ? button->objectName().toStdString() : std::string("?")), button);
  }
  void changeStep(int tag, int segment) override {
    record("changeStep " + std::to_string(tag) + " " + std::to_string(segment));
  }
  void comboBoxSelectionIsChanging(int tag, int index) override {
    record("comboBoxSelectionIsChanging " + std::to_string(tag) + " " + std::to_string(index));
  }
  void wifiIPSettingButtonClicked() override { record("wifiIPSettingButtonClicked"); }
  void speakerTestBtnClicked() override { record("speakerTestBtnClicked"); }
  void timeperiodButtonClicked() override { record("timeperiodButtonClicked"); }
  void pickerValueChanged(const QDateTime &) override { record("pickerValueChanged"); }
  void checkFirmwareVerion() override { record("checkFirmwareVerion"); }
  void celsiusAndFahrenheitSwitchButtonClicked() override { record("celsiusAndFahrenheitSwitchButtonClicked"); }
  void handleDeleteSchduleItem() override { record("handleDeleteSchduleItem"); }
  void getVideoSetting() override {
    record("getVideoSetting");
    if (onGetVideoSetting) onGetVideoSetting();
  }
  void showAuthenticationWindow(int purpose) override {
    record("showAuthenticationWindow " + std::to_string(purpose));
  }
  void seeIfRxAnySettingsReply(const link::SettingsTicket &ticket) override {
    tickets.push_back(ticket);
    record("seeIfRxAnySettingsReply");
  }
  QStringList timeZoneNames() const override { return zones; }

  void clear() {
    calls.clear();
    senders.clear();
    tickets.clear();
  }

 private:
  void record(std::string line, QObject *sender = nullptr) {
    calls.push_back(std::move(line));
    senders.push_back(sender);
  }
};

}  // namespace ostrel::panel::testing
