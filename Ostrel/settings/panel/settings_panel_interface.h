// What the main window needs of the embedded settings panel: which node to show, which tabs to
// offer, and the widget to place. The main window talks to the panel only through this, so an
// interim panel and the real one are interchangeable.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace ostrel::panel {

// The camera-tree node the panel shows. The tree's own node type implements (or adapts to) this;
// the panel only reads it, except that a camera without a stored password gets "" stored.
class PanelNode {
 public:
  virtual ~PanelNode() = default;
  virtual QString name() const = 0;
  virtual QString camID() const = 0;
  // Empty optional: no password stored.
  virtual std::optional<QString> password() const = 0;
  virtual void setPassword(const QString &password) = 0;
  // Model number, 0 until the camera reported it; compared as a signed number.
  virtual int camModel() const = 0;
  // Feature bits, 0 while not queried.
  virtual int32_t supported_features() const = 0;
};

// A plain node, for the LAN search results and the tests.
class SimplePanelNode : public PanelNode {
 public:
  QString name_;
  QString camID_;
  std::optional<QString> password_;
  int camModel_ = 0;
  int32_t features_ = 0;

  QString name() const override { return name_; }
  QString camID() const override { return camID_; }
  std::optional<QString> password() const override { return password_; }
  void setPassword(const QString &password) override { password_ = password; }
  int camModel() const override { return camModel_; }
  int32_t supported_features() const override { return features_; }
};

class SettingsPanelInterface {
 public:
  virtual ~SettingsPanelInterface() = default;
  virtual void setNodeData(std::shared_ptr<PanelNode> node) = 0;
  virtual std::shared_ptr<PanelNode> nodeData() const = 0;
  // Kind: SETTING_TABS_CAMERA 0, SETTING_TABS_FOLDER 1, SETTING_TABS_LIST_ROOT 2; any other value
  // (4 for the LAN search list) shows no tab.
  virtual void showTabButton(int kind) = 0;
  virtual QWidget *widget() = 0;
};

}  // namespace ostrel::panel
