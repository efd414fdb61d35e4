// The settings panel embedded in the main window: built once, every control hidden, in the
// collections the pages address by entry number. It chooses the tabs for a node, switches tabs,
// hides a page's controls by page code and lays out the schedule editor; everything a user does
// with a control goes to PanelLogic.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "link/cam_info.h"
#include "link/reply_store.h"
#include "settings/core/panel_ids.h"
#include "settings/panel/panel_poll.h"
#include "settings/panel/panel_tables.h"
#include "settings/panel/schedule_layout.h"
#include "settings/panel/settings_panel_interface.h"

namespace ostrel::panel {

class PanelLogic;

// What the panel reaches outside itself; tests replace each piece.
struct PanelEnv {
  std::function<QString(std::string_view key)> lookup;          // string table
  std::function<QPixmap(const QString &name)> image;             // resource images
  std::function<std::unique_ptr<Ticker>()> makeTicker;           // the poll's ticker
  // The camera's function bytes, or nothing for a camera the model does not know.
  std::function<std::optional<link::CamInfo::FunctionBits>(const QString &camID)> functionBits;
  std::function<link::SettingsTicket(const QString &camID)> beginTemperatureExchange;
  std::function<int(const QString &camID)> getTemperatureRecord;
  std::function<void(bool)> setAddCameraState;

  // The application's pieces: string table, resources, ShareData and the engine link.
  static PanelEnv application();
};

class SettingPanel : public QWidget, public SettingsPanelInterface {
  Q_OBJECT
 public:
  SettingPanel(PanelLogic *logic, PanelEnv env, QWidget *parent = nullptr);
  ~SettingPanel() override;

  // SettingsPanelInterface
  void setNodeData(std::shared_ptr<PanelNode> node) override { node_ = std::move(node); }
  std::shared_ptr<PanelNode> nodeData() const override { return node_; }
  void showTabButton(int kind) override;
  QWidget *widget() override { return this; }

  void functionTabClicked(int tag);
  void hideUIComponent(int code);
  void setBackgroundImage(int n);
  void updateTabButtonState(int n);
  void showSchedulingUI();
  void apply(const ScheduleLayout &layout);

  PanelControls &controls() { return c_; }
  PanelFlags &flags() { return flags_; }
  PanelState &state() { return state_; }
  PanelPoll &poll() { return *poll_; }
  const PanelLists &lists() const { return lists_; }
  QWidget *content() const { return content_; }
  std::span<QWidget *> collection(Collection c);
  const QPixmap &currentBackground() const;
  int redrawCount() const { return redraws_; }
  // The ticket of the running temperature poll, if any.
  const std::optional<link::SettingsTicket> &temperatureTicket() const { return temperatureTicket_; }

  // Centres `button` on a list row at x (in the list's coordinates) and keeps it there while the
  // list scrolls; row -1 hides it.
  static void placeRowArrow(class QListView *view, QWidget *button, int row, double x);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void build();
  void buildNib();
  void buildRows();
  QString tr_(std::string_view key) const;
  void setIdRows(int mode);
  void setCapabilityFlags();
  void setTemperatureFlag();
  void startTemperatureRequest();

  PanelLogic *logic_;
  PanelEnv env_;
  PanelControls c_;
  PanelFlags flags_;
  PanelState state_;
  PanelLists lists_;
  std::unique_ptr<PanelPoll> poll_;
  std::shared_ptr<PanelNode> node_;
  std::optional<link::SettingsTicket> temperatureTicket_;
  QWidget *content_ = nullptr;
  QWidget *tabStrip_ = nullptr;
  std::array<QPixmap, 3> backgrounds_;
  mutable QPixmap scaled_;
  int redraws_ = 0;
};

}  // namespace ostrel::panel
