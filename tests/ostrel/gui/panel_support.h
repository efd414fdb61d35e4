// Shared set-up of the settings panel's widget tests: the application object, a panel built with a
// decorating string table and the recording handlers, and small event helpers.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleFactory>
#include <QTextLayout>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/panel_fake_logic.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"

namespace ostrel::panel::testing {

// Creates the process's one QApplication on the first call and reuses it after that. The Fusion
// style makes widget drawing independent of the platform's default style. If the existing instance
// is not a QApplication, qobject_cast returns nullptr.
inline QApplication *PanelApp() {
  if (!QApplication::instance()) {
    // These are static because QApplication keeps the argc reference and the argv pointers for its
    // whole life, so they must outlive this call.
    static int argc = 1;
    static char arg0[] = "panel_tests";
    static char *argv[] = {arg0, nullptr};
    auto *app = new QApplication(argc, argv);
    app->setStyle(QStyleFactory::create("Fusion"));
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// "‹key›": a looked-up text is told apart from a raw one.
inline QString Decorated(const std::string &key) { return QString::fromUtf8("\u2039") + QString::fromStdString(key) + QString::fromUtf8("\u203a"); }

// Builds a SettingPanel over FakePanelLogic, with environment callbacks that record what they are
// asked into envCalls and addCameraState. The callbacks capture this, so a harness that has been
// moved leaves them pointing at the old object.
struct PanelHarness {
  FakePanelLogic logic;
  std::vector<std::string> envCalls;
  // functionBits hands this back as it is. It stays empty unless a test sets it before the panel
  // asks.
  std::optional<link::CamInfo::FunctionBits> bits;
  std::unique_ptr<SettingPanel> panel;
  bool addCameraState = false;

  // background fills every 8×8 pixmap the panel requests. tweak runs last, so it can replace any
  // default before the environment is moved into the panel.
  explicit PanelHarness(bool show = true, QColor background = QColor(10, 20, 200),
                        std::function<void(PanelEnv &)> tweak = nullptr) {
    PanelApp();
    PanelEnv env;
    env.lookup = [](std::string_view k) { return Decorated(std::string(k)); };
    env.image = [background](const QString &) {
      QPixmap p(8, 8);
      p.fill(background);
      return p;
    };
    // ticker() depends on this: it static_casts the poll's ticker to ManualTicker, so a tweak that
    // swaps makeTicker breaks it.
    env.makeTicker = [] { return std::make_unique<ManualTicker>(); };
    env.functionBits = [this](const QString &camID) {
      envCalls.push_back("functionBits " + camID.toStdString());
      return bits;
    };
    env.beginTemperatureExchange = [this](const QString &camID) {
      envCalls.push_back("begin " + camID.toStdString());
      // A fixed ticket with accepted types {159} and after 7; the poll tests read both values back
      // from the logic's tickets.
      return link::SettingsTicket{camID, {159}, -1, 7};
    };
    env.getTemperatureRecord = [this](const QString &camID) {
      envCalls.push_back("GetTemperatureRecord " + camID.toStdString());
      return 0;
    };
    env.setAddCameraState = [this](bool on) { addCameraState = on; };
    if (tweak) tweak(env);
    panel = std::make_unique<SettingPanel>(&logic, std::move(env));
    // Spec frames count from the bottom, so in this 664-high panel a frame at y 620 with height 34
    // lands at Qt y 664-620-34 = 10.
    panel->resize(725, 664);
    if (show) panel->show();
  }
  PanelControls &c() { return panel->controls(); }
  ManualTicker &ticker() { return static_cast<ManualTicker &>(panel->poll().ticker()); }
  // Each call replaces the panel's node. The returned pointer lets a test edit the node after the
  // panel already holds it.
  std::shared_ptr<SimplePanelNode> camera(const QString &id = "123456789", int model = 0, int32_t features = 0) {
    auto n = std::make_shared<SimplePanelNode>();
    n->name_ = "Front door";
    n->camID_ = id;
    n->password_ = QString("secret");
    n->camModel_ = model;
    n->features_ = features;
    panel->setNodeData(n);
    return n;
  }
};

inline void Click(QWidget *w, QPoint at = {}) {
  // QPoint(0,0) counts as null, so a click aimed exactly at the top-left corner goes to the centre
  // instead.
  if (at.isNull()) at = w->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Sends one KeyPress per QChar and no key releases. A character outside the BMP arrives as two
// separate surrogate events.
inline void Type(QWidget *w, const QString &text) {
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
  }
}

}  // namespace ostrel::panel::testing
