/*
 * Builds the pan/tilt panel and its controller, with ports that call the engine link's requests,
 * the shared model's settings exchange and the window's wall. It also adds the two start-up steps,
 * placed by anchor name, that build the panel and the View menu.
 */
#include "app/main_window_startup.h"

#include "ui/error_alert.h"
#include "app/main_window.h"
#include "app/pan_tilt_controller.h"
#include "app/pan_tilt_panel.h"
#include "app/startup_sequence.h"
#include "ui/strings.h"
#include "ui/wall_interface.h"
#include "link/requests.h"
#include "link/share_data.h"

namespace ostrel::app {

PanTiltController *buildPanTilt(MainWindow *window) {
  auto *panel = new PanTiltPanel;
  PanTiltController::Ports p;
  p.motorControl = [](int command, int speed, int channel) { return link::motor_control(command, speed, channel); };
  p.patrolControl = [](int command, int channel, int point, int stay, int speed) {
    return link::motorPatrolControlRequest(command, channel, point, stay, speed);
  };
  p.getPatrolSetting = [](int channel) { return link::getPatrolSettingRequest(channel); };
  // Patrol replies name no camera; the tile's window stands in for it.
  p.begin = [](int channel, int type) {
    return link::ShareData::instance()->beginSettingsExchange(QString(), {type}, channel);
  };
  p.replyFor = [](const link::SettingsTicket &t) { return link::ShareData::instance()->replyFor(t); };
  // With no wall set, the selected tile is reported as 0 and the wall's speed is not updated.
  p.selectedTile = [window] { return window->wall() != nullptr ? window->wall()->selectedPlayerNumber() : 0; };
  p.setWallSpeed = [window](int speed) {
    if (window->wall() != nullptr) window->wall()->setSpeedValue(speed);
  };
  p.alert = [](const QString &key, QWidget *on) { ui::ErrorAlert::ShowErrorSheet(ui::localized(key.toStdString()), on); };
  // The window is the controller's parent; setPanTilt hands the panel to the window.
  auto *controller = new PanTiltController(panel, std::move(p), window);
  window->setPanTilt(panel, controller);
  return controller;
}

bool insertMainWindowSteps(StartupSequence &sequence, std::function<MainWindow *()> window) {
  const bool panTilt = sequence.insertAfter(QStringLiteral("wall"), QString::fromLatin1(kPanTiltStep), [window] {
    if (MainWindow *w = window()) buildPanTilt(w);
    // Returns true even when the getter gives no window, so a missing window skips the panel
    // without failing the step.
    return true;
  });
  const bool menu = sequence.insertAfter(QStringLiteral("menu"), QString::fromLatin1(kViewMenuStep), [window] {
    if (MainWindow *w = window()) w->buildViewMenu();
    return true;
  });
  // Both insertions are tried before the results are combined, so a missing "wall" anchor does not
  // stop the View menu step from being added.
  return panTilt && menu;
}

}  // namespace ostrel::app
